// The resource document "vxsetup_linux.xml" and its named strings.
#include <map>
#include <mutex>

#include "common/ustring.h"
#include "common/xml_element.h"
#include "payload/payload.h"

namespace {

// Shared by every lookup in the process. The mutex guards loading and clearing. loaded stays true
// after a failed open or parse, so the document is tried once until it is forgotten.
struct ResourceDocument {
  std::mutex lock;
  bool loaded = false;
  // The "string" entries by name, the first of each name; callers keep
  // pointers to these texts until the document is forgotten.
  std::map<std::u16string, std::u16string, std::less<>> strings;
};

ResourceDocument& resource_document() {
  static ResourceDocument document;
  return document;
}

void reset_resource_document();

}  // namespace

const std::u16string* resource_string(const char* key) {
  ResourceDocument& document = resource_document();
  {
    std::lock_guard<std::mutex> guard(document.lock);
    if (!document.loaded) {
      document.loaded = true;
      // Registered on the first lookup so that reset_payload_for_tests can clear the document, and
      // the next lookup loads it again.
      forget_resource_document = &reset_resource_document;
      if (auto stream = open_resource_hook("vxsetup_linux.xml")) {
        auto [root, ok, line, column] = Common::read_xml_document(*stream);
        if (ok) {
          for (size_t i = 0; i < root->child_count(); ++i) {
            const Common::XmlElement* child = root->child(i);
            if (!child->name_is("string") || !child->has_attribute("name")) continue;
            // try_emplace leaves an existing name untouched, so of two entries with the same name
            // the first one's text is kept.
            document.strings.try_emplace(child->attribute("name"), child->text());
          }
        }
      }
    }
  }
  if (!key) return nullptr;
  // The map is searched after the lock is released. The returned pointer stays valid until
  // reset_resource_document clears the map.
  auto it = document.strings.find(Common::widen(key));
  return it == document.strings.end() ? nullptr : &it->second;
}

std::string resource_text(const char* key) {
  const std::u16string* text = resource_string(key);
  return text ? Common::narrow(*text) : std::string();
}

namespace {
void reset_resource_document() {
  ResourceDocument& document = resource_document();
  std::lock_guard<std::mutex> guard(document.lock);
  document.loaded = false;
  document.strings.clear();
}
}  // namespace
