// Resources served from memory through open_resource_hook, so that the
// description loader and resource_string see chosen documents.
#pragma once

#include <map>
#include <string>

#include "common/memory_file.h"
#include "payload/payload.h"

namespace model_test {

using Resources = std::map<std::string, std::string>;

// A function-local static, so every user of this header shares one map; FakeResources fills it and
// empties it again.
inline std::map<std::string, std::string>& fake_resource_map() {
  static std::map<std::string, std::string> map;
  return map;
}

// Has the signature of open_resource_hook. A name missing from the map gives nullptr, and a hit
// gives a MemoryFile over the stored text.
inline std::unique_ptr<Common::si_file> open_fake_resource(const char* name) {
  auto it = fake_resource_map().find(name);
  if (it == fake_resource_map().end()) return nullptr;
  return std::make_unique<Common::MemoryFile>(it->second);
}

// The default vxsetup_linux.xml document, used only when the caller's map has no entry of that
// name.
inline const char* kBrandResources =
    "<resources><string name=\"brand_name\">Norvane</string>"
    "<string name=\"product_short_name\">HarborSuite</string>"
    "<string name=\"product_family_short_name\">HarborFamily</string></resources>";

// Installs the map for the life of the object.
class FakeResources {
 public:
  // Fills the map before the hook is swapped. It keeps the hook it replaces, so the destructor can
  // put it back.
  explicit FakeResources(std::map<std::string, std::string> resources) {
    fake_resource_map() = std::move(resources);
    if (!fake_resource_map().count("vxsetup_linux.xml")) fake_resource_map()["vxsetup_linux.xml"] = kBrandResources;
    saved_ = open_resource_hook;
    reset_payload_for_tests();
    open_resource_hook = open_fake_resource;
  }
  // Undoes the constructor: restores the saved hook, empties the shared map and resets the payload
  // state again.
  ~FakeResources() {
    open_resource_hook = saved_;
    fake_resource_map().clear();
    reset_payload_for_tests();
  }

 private:
  // The hook that was in place before construction.
  std::unique_ptr<Common::si_file> (*saved_)(const char*);
};

}  // namespace model_test
