// Fuzz target: the XML side of load_description. A parsed document is read
// as an installer description (product texts, package sets with their
// conditions and registry entries) and as an uninstall description; the
// only acceptable outcomes are a result or one of the installer's errors.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/memory_file.h"
#include "common/xml_element.h"
#include "base/errors.h"
#include "linux_install/model/description.h"
#include "linux_install/model/package_set.h"
#include "linux_install/system/system_versions.h"

namespace {

class NullMethod : public InstallMethod {
 public:
  void install(Package&, PackageProgressSink*) override {}
  void erase(Package&) override {}
  bool is_provided(const std::string&) override { return true; }
  void prepare() override {}
};

// A fixed system: the conditions compare these, and nothing outside is read.
const SystemVersions kSystem{"2.6.18-92.el5", "2.5"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Common::MemoryFile file(std::string(reinterpret_cast<const char*>(data), size));
  auto [root, ok, line, column] = Common::read_xml_document(file);
  if (!ok || !root) return 0;

  PackageList source(true, kSystem);
  for (const char16_t* name : {u"HarborSuiteAgent", u"ManagementConsole", u"NorvaneAgentLinux", u"frzdrv26_modules",
                               u"norvane-glibc", u"dkms"})
    source.append(std::make_unique<PackageDescr>(name, u"10.0", u"11345"));

  ProductInfo info;
  read_product_info(info, *root);
  (void)uninstall_directory(info);

  NullMethod method;
  InstallTransaction transaction(source, method, false);
  PackageSetList sets(source);
  try {
    read_package_sets(sets, *root);
  } catch (const Error&) {
  }
  for (size_t i = 0; i < sets.size(); ++i) transaction.add_set(sets[i]);
  try {
    PackageList list;
    list.read_list(source, *root);
  } catch (const Error&) {
  }
  try {
    read_transaction(transaction, *root);
  } catch (const Error&) {
  }
  read_package_descriptions(source, *root);
  transaction.check_dependencies();
  transaction.order_for_removal();
  (void)transaction.total_size();
  (void)transaction.find_module_package();
  std::unique_ptr<Common::XmlElement> written = build_uninstall_description(transaction);
  return 0;
}
