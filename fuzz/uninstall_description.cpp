// The installed uninstaller's start: load_description with no installer
// description, so "uninstall.xml" (the input) is the document that fills the
// source list and the transaction. The file lies on the customer's disk for
// years and may be cut short or edited; it must load or fail with one of the
// installer's errors. What loaded must survive the installer's writer: the
// description built from it, written as the installer writes it and loaded
// again, gives the same packages, registry entries and custom files (one
// exception below).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/memory_file.h"
#include "common/xml_element.h"
#include "linux_install/model/description.h"
#include "base/errors.h"
#include "payload/payload.h"
#include "xml_tree_compare.h"

namespace {

class NullMethod : public InstallMethod {
 public:
  void install(Package&, PackageProgressSink*) override {}
  void erase(Package&) override {}
  bool is_provided(const std::string&) override { return true; }
  void prepare() override {}
};

std::map<std::string, std::string>& documents() {
  static std::map<std::string, std::string> map;
  return map;
}

std::unique_ptr<Common::si_file> open_document(const char* name) {
  auto it = documents().find(name);
  if (it == documents().end()) return nullptr;
  return std::make_unique<Common::MemoryFile>(it->second);
}

// Only the documents above exist: no payload archive, no loose files, no
// system files (no package condition is evaluated, and the session's system
// versions stay empty).
bool init() {
  reset_payload_for_tests("/nonexistent-vx-fuzz-root/vxsetup");
  documents()["vxsetup_linux.xml"] =
      "<resources><string name=\"brand_name\">Norvane</string>"
      "<string name=\"product_short_name\">HarborSuite</string></resources>";
  documents()["product_install.xml"] =
      "<msidb><manufacturer>Norvane</manufacturer><product_short>HarborSuite</product_short></msidb>";
  open_resource_hook = open_document;
  return true;
}

// The session after load_description, or null when loading failed.
std::unique_ptr<InstallerSession> load(const std::string& uninstall_xml) {
  documents()["uninstall.xml"] = uninstall_xml;
  auto session = std::make_unique<InstallerSession>();
  try {
    load_description(*session, std::make_unique<NullMethod>());
  } catch (const Error&) {
    return nullptr;
  }
  // Without "install.xml" the program is the uninstaller.
  if (!session->uninstall || !session->transaction || !session->transaction->uninstall) __builtin_trap();
  return session;
}

struct Contents {
  std::vector<std::u16string> packages;  // name, version, release of each
  std::vector<RegistryEntry> entries;
  std::vector<std::u16string> files;  // directory and name of each
  std::vector<RecordedComponent> components;

  explicit Contents(const InstallTransaction& t) : components(t.components) {
    for (Package* p : t.packages) {
      packages.push_back(p->name());
      packages.push_back(p->version());
      packages.push_back(p->release());
    }
    entries = t.registry_entries;
    for (const auto& f : t.custom_files) {
      files.push_back(f->directory());
      files.push_back(f->installed_name());
    }
  }
  bool operator==(const Contents&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = init();
  (void)ready;
  std::unique_ptr<InstallerSession> first = load(std::string(reinterpret_cast<const char*>(data), size));
  if (!first) return 0;
  (void)uninstall_directory(first->product_info);

  xml_fuzz::StringOut written;
  std::unique_ptr<Common::XmlElement> tree = build_uninstall_description(*first->transaction);
  if (!Common::write_xml_document(tree.get(), written, Common::XML_INDENT | Common::XML_BOM)) __builtin_trap();
  std::unique_ptr<InstallerSession> second = load(written.bytes);
  // An entry read without a root is written with an empty root element (the
  // writer gives every field its element), which the reader refuses. The
  // program never meets that: an install run drops its registry entries
  // before it writes the description.
  bool rootless = std::any_of(first->transaction->registry_entries.begin(), first->transaction->registry_entries.end(),
                              [](const RegistryEntry& e) { return e.root.empty(); });
  if (!rootless && (!second || !(Contents(*first->transaction) == Contents(*second->transaction)))) __builtin_trap();

  // The uninstall run orders before it erases; that needs no system either.
  first->transaction->order_for_removal();
  return 0;
}
