// Loading the installer and uninstall descriptions into the session, and
// writing the uninstall description.
#include "linux_install/model/description.h"

#include "common/file_names.h"
#include "common/ustring.h"
#include "base/errors.h"
#include "base/setup_log.h"
#include "payload/payload.h"
#include "payload/zip_file.h"

// The brand is added only when resource_string gives one; without it the result keeps a double
// slash: product short name "p" gives "/usr/lib//p/uninstall", and with brand "b" it is
// "/usr/lib/b/p/uninstall".
std::u16string uninstall_directory(const ProductInfo& info) {
  std::u16string path = u"/usr/lib/";
  if (const std::u16string* brand = resource_string("brand_name")) path += *brand;
  path += u"/";
  path += info.get(PI_PRODUCT_SHORT);
  path += u"/uninstall";
  return path;
}

namespace {

// Where this file's internal errors say they were raised. The numbers are
// not lines of this file: they keep the logged texts ("Internal error at
// installer:81: ...") as they have always been.
constexpr ErrorSite kInstallDocumentSite{"installer", 81};
constexpr ErrorSite kRecordedUninstallDocumentSite{"installer", 105};
constexpr ErrorSite kProductDocumentSite{"installer", 128};
constexpr ErrorSite kNoUninstallDocumentSite{"installer", 142};
constexpr ErrorSite kUninstallDocumentSite{"installer", 151};

// Pairs a description element name with the ProductInfo key that read_product_info stores its text
// under.
struct ProductElement {
  const char* name;
  int id;
};
constexpr ProductElement kProductElements[] = {
    {"manufacturer", PI_MANUFACTURER}, {"product", PI_PRODUCT},  {"product_short", PI_PRODUCT_SHORT},
    {"product_code", PI_PRODUCT_CODE}, {"version", PI_VERSION},
};

// Every member of the payload whose name ends in ".rpm" becomes a package.
void load_payload_packages(PackageList& source) {
  Common::zip_file* archive = payload_archive();
  if (!archive) return;
  std::unique_ptr<Common::i_dir::iterator> it = archive->begin();
  // A null iterator, or one in error, ends the scan quietly, so members after a read error are not
  // loaded.
  for (; it && !it->in_error(); it->next()) {
    if (it->is_dir()) continue;
    const std::u16string& name = it->name();
    // The length test must come first, since name.size() - 4 would wrap for shorter names; the
    // suffix match is exact, so ".RPM" is skipped.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, u".rpm") != 0) continue;
    log_message(3, "Found %s: loading", Common::to_utf8(name).c_str());
    source.append(std::make_unique<PackageRPM>(name, source.temporary_directory(), source.versions()));
  }
}

// A parse failure, or a document without a root, goes to raise_internal with the line and column
// the reader reports.
std::unique_ptr<Common::XmlElement> read_document(Common::i_file& in, ErrorSite site, const char* what) {
  auto [root, ok, line, column] = Common::read_xml_document(in);
  if (!ok || !root) raise_internal(site, "%s: error in line %i, column %i", what, line, column);
  return std::move(root);
}

constexpr const char* kPackageSetsData = "Cannot read package sets data";
constexpr const char* kUninstallData = "Cannot read uninstall.xml";

}  // namespace

// Only direct children of the root count, and other element names are ignored; a key named twice
// ends with the last text, so two version elements leave the second.
void read_product_info(ProductInfo& info, const Common::XmlElement& root) {
  for (size_t i = 0; i < root.child_count(); ++i) {
    const Common::XmlElement* child = root.child(i);
    if (!child) continue;
    for (const ProductElement& p : kProductElements)
      if (child->name_is(p.name)) info[p.id] = std::u16string(child->text());
  }
}

// Entries are taken in document order. A package name is looked up in the transaction's source and
// dropped if it is absent, so recorded packages must be in the source first. Of several components
// with one id, only the first is kept.
void read_transaction(InstallTransaction& transaction, const Common::XmlElement& root) {
  for (size_t i = 0; i < root.child_count(); ++i) {
    const Common::XmlElement* child = root.child(i);
    if (!child) continue;
    if (child->name_is("package")) {
      if (Package* p = transaction.source.find_by_name(child->attribute("name"))) transaction.packages.append(p);
    } else if (child->name_is("reg-value")) {
      transaction.registry_entries.push_back(read_recorded_registry_entry(*child));
    } else if (child->name_is("custom-file")) {
      transaction.custom_files.push_back(
          std::make_unique<CustomFile>(child->attribute("dir"), child->attribute("name")));
    } else if (child->name_is("component")) {
      RecordedComponent component = read_component(*child);
      bool listed = false;
      for (const RecordedComponent& c : transaction.components) listed = listed || c.id == component.id;
      if (!listed) transaction.components.push_back(std::move(component));
    }
  }
}

// Every package child is appended, with no check for a name already listed.
void read_package_descriptions(PackageList& list, const Common::XmlElement& root) {
  for (size_t i = 0; i < root.child_count(); ++i) {
    const Common::XmlElement* child = root.child(i);
    if (child && child->name_is("package")) list.append(std::make_unique<PackageDescr>(*child));
  }
}

// Builds one install-transaction root with components, then packages, then registry values, then
// custom files; the package name attribute and the custom-file dir and name attributes are the
// ones read_transaction reads back.
std::unique_ptr<Common::XmlElement> build_uninstall_description(const InstallTransaction& transaction) {
  auto root = Common::XmlElement::create("install-transaction");
  for (const RecordedComponent& component : transaction.components) root->append_child(component_element(component));
  for (Package* p : transaction.packages) {
    auto element = Common::XmlElement::create("package");
    element->set_attribute("name", p->name());
    element->set_attribute("version", p->version());
    element->set_attribute("release", p->release());
    DependencyList dependencies;
    p->dependencies(dependencies);
    for (const auto& d : dependencies) element->append_child(d->to_xml());
    root->append_child(std::move(element));
  }
  for (const RegistryEntry& entry : transaction.registry_entries) root->append_child(entry.to_xml());
  for (const auto& file : transaction.custom_files) {
    auto element = Common::XmlElement::create("custom-file");
    element->set_attribute("dir", file->directory());
    element->set_attribute("name", file->installed_name());
    root->append_child(std::move(element));
  }
  return root;
}

// Unlike read_document, this raises nothing: a missing, unreadable or malformed file gives an
// empty string.
std::string recorded_install_method(const std::u16string& path) {
  std::unique_ptr<Common::si_file> file = Common::file_system_root().open_file(path);
  if (!file || file->in_error()) return {};
  auto [root, ok, line, column] = Common::read_xml_document(*file);
  if (!ok || !root) return {};
  return root->attribute_narrow("method");
}

void load_description(InstallerSession& session, std::unique_ptr<InstallMethod> method) {
  // The method sits in a shared_ptr because std::function needs a copyable callable and unique_ptr
  // can only be moved. The lambda ignores the recorded name and can hand the method over only
  // once, and each path of load_description calls it once.
  auto given = std::make_shared<std::unique_ptr<InstallMethod>>(std::move(method));
  load_description(session, [given](const std::string&) { return std::move(*given); });
}

void load_description(InstallerSession& session, const InstallMethodChoice& choose) {
  // The source is filled from the payload before the set list that is built on it.
  session.source = std::make_unique<PackageList>(true, session.versions);
  load_payload_packages(*session.source);
  session.sets = std::make_unique<PackageSetList>(*session.source);

  // An install.xml resource marks the setup program; otherwise the run is the installed
  // uninstaller.
  if (std::unique_ptr<Common::si_file> install = open_resource_hook("install.xml")) {
    // The setup program.
    std::unique_ptr<Common::XmlElement> root = read_document(*install, kInstallDocumentSite, kPackageSetsData);
    // Read first, because uninstall_directory below needs the product short name.
    read_product_info(session.product_info, *root);
    read_package_sets(*session.sets, *root);
    // An installation goes on with the method of the earlier one (its
    // packages all in one database), a removal takes the method that put
    // the packages in.
    session.method =
        choose(recorded_install_method(uninstall_directory(session.product_info) + u"/uninstall.xml"));
    // The transaction takes the method by reference, so the method is chosen before the
    // transaction is made.
    session.transaction =
        std::make_unique<InstallTransaction>(*session.source, *session.method, session.uninstall);
    session.transaction->product_info = &session.product_info;
    // In this branch session.uninstall is only read, so a removal must be requested before the
    // call.
    if (session.uninstall) {
      std::u16string path = uninstall_directory(session.product_info) + u"/uninstall.xml";
      std::unique_ptr<Common::si_file> file = Common::file_system_root().open_file(path);
      // A missing or unopenable description leaves the transaction without recorded content and
      // description_path unset, and record_registry_left then does nothing.
      if (file && !file->in_error()) {
        std::unique_ptr<Common::XmlElement> tree = read_document(*file, kRecordedUninstallDocumentSite, kUninstallData);
        // A package this payload does not carry (another build put it in)
        // is still listed, and a removal that skipped it would report
        // success with it in place: it is known by its recorded name.
        for (size_t i = 0; i < tree->child_count(); ++i) {
          const Common::XmlElement* child = tree->child(i);
          // These are added before read_transaction runs, so that its lookup by name finds them.
          if (child && child->name_is("package") && !session.source->find_by_name(child->attribute("name")))
            session.source->append(std::make_unique<PackageDescr>(*child));
        }
        read_transaction(*session.transaction, *tree);
        if (auto bytes = Common::file_name_to_bytes(path)) session.transaction->description_path = std::move(*bytes);
      }
    }
    return;
  }

  // The installed uninstaller: its documents lie beside it.
  if (std::unique_ptr<Common::si_file> product = open_resource_hook("product_install.xml")) {
    // The product description is optional; without it, product_info keeps what it already held.
    std::unique_ptr<Common::XmlElement> root = read_document(*product, kProductDocumentSite, kPackageSetsData);
    read_product_info(session.product_info, *root);
  }
  std::unique_ptr<Common::si_file> uninstall = open_resource_hook("uninstall.xml");
  if (!uninstall) {
    raise_internal(kNoUninstallDocumentSite, "Cannot open installer description");
  }
  std::unique_ptr<Common::XmlElement> root = read_document(*uninstall, kUninstallDocumentSite, kUninstallData);
  // The chooser gets the root's method attribute, which is empty when the attribute is absent.
  session.method = choose(root->attribute_narrow("method"));
  session.uninstall = true;
  // As in the setup branch, descriptions enter the source before read_transaction looks packages
  // up by name.
  read_package_descriptions(*session.source, *root);
  session.transaction = std::make_unique<InstallTransaction>(*session.source, *session.method, true);
  session.transaction->product_info = &session.product_info;
  read_transaction(*session.transaction, *root);
  // The installed uninstaller read its description from beside itself.
  std::string program = program_path();
  size_t slash = program.rfind('/');
  // Keeps the directory through the last slash: program path "/opt/x/run" gives
  // "/opt/x/uninstall.xml"; a path with no slash leaves description_path unset.
  if (slash != std::string::npos) session.transaction->description_path = program.substr(0, slash) + "/uninstall.xml";
}
