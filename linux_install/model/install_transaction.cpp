// The runs of an InstallTransaction and its package-level work.
#include "linux_install/model/install_transaction.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "common/handles.h"
#include "common/memory_file.h"
#include "common/ustring.h"
#include "linux_install/base/errors.h"
#include "linux_install/base/progress_sink.h"
#include "linux_install/base/setup_log.h"
#include "linux_install/model/description.h"
#include "linux_install/model/package_set.h"
#include "linux_install/system/uninstaller_files.h"
#include "payload/payload.h"
#include "resources/catalogue.h"
#include "resources/catalogue_errors.h"

void InstallTransaction::add_set(const PackageSet& set) {
  packages.append_all(set.packages);
  for (const RegistryEntry& entry : set.registry_entries) registry_entries.push_back(entry.copy());
}

void InstallTransaction::check_dependencies() {
  log_message(3, "Checking dependencies");
  size_t i = 0;
  while (i < packages.size()) {
    DependencyList dependencies;
    packages[i]->dependencies(dependencies);
    bool appended = false;
    for (const auto& d : dependencies) {
      if (packages.has_provider(*d)) continue;
      if (Package* provider = source.find_provider(*d)) {
        packages.append(provider);
        appended = true;
      }
    }
    // A new package may need others again: look at the whole list anew.
    i = appended ? 0 : i + 1;
  }
}

void InstallTransaction::install_package(Package& package) {
  if (package.done || installing_.count(&package)) return;
  installing_.insert(&package);
  try {
    DependencyList dependencies;
    package.dependencies(dependencies);
    for (const auto& d : dependencies) {
      if (Package* provider = packages.find_provider(*d)) {
        install_package(*provider);
        continue;
      }
      std::string name = Common::narrow(d->name());
      if (name.compare(0, 6, "rpmlib") == 0) continue;  // a capability of rpm itself
      if (!method.is_provided(name)) {
        FatalError e;
        format_catalogue_error(e, 680, Common::narrow(package.name()).c_str(), name.c_str());
        throw e;
      }
    }
    if (progress)
      progress->start_item(package.size(), terminal_text(package.full_name()).c_str(),
                 terminal_text(package.summary()).c_str());
    method.install(package, progress);
    package.done = true;
  } catch (...) {
    installing_.erase(&package);
    throw;
  }
  installing_.erase(&package);
}

void InstallTransaction::order_for_removal() {
  std::vector<Package*>& list = packages.packages();
  std::map<std::u16string, size_t> position;
  for (size_t i = 0; i < list.size(); ++i) position[list[i]->name()] = i;
  size_t n = list.size();
  if (n == 0) return;
  size_t cursor = 0;
  // Requirement cycles would swap for ever; n * n steps bound the work.
  for (size_t step = 1;; ++step) {
    Package* p = list[cursor];
    size_t next = cursor + 1;
    DependencyList dependencies;
    p->dependencies(dependencies);
    for (const auto& d : dependencies) {
      auto it = position.find(d->name());
      if (it == position.end() || it->second >= cursor) continue;
      size_t q = it->second;
      std::swap(list[q], list[cursor]);
      position[p->name()] = q;
      position[list[cursor]->name()] = cursor;
      next = q + 1;
      break;
    }
    if (next >= n || step > n * n) break;
    cursor = next;
  }
}

namespace {

std::string read_whole_file(const std::string& path, bool& ok) {
  ok = false;
  std::string data;
  Common::unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return data;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd.get(), buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
  ok = n == 0;
  return data;
}

}  // namespace

void InstallTransaction::drop_shared_packages() {
  // The own product's directory is recognised by its whole path component:
  // a bare substring test would also skip a product whose name merely ends
  // in ours, and erase the packages that product still uses.
  std::string own = "/" + resource_text("product_short_name") + "/";
  std::set<std::string> shared;
  for (const std::string& directory : installed_products()) {
    if (directory.find(own) != std::string::npos) continue;
    bool ok;
    std::string text = read_whole_file(directory + "/uninstall.xml", ok);
    if (!ok) continue;
    Common::MemoryFile file(std::move(text));
    std::unique_ptr<Common::XmlElement> root;
    int line = 0, column = 0;
    if (!Common::read_xml_document(file, root, line, column) || !root) continue;
    for (size_t i = 0; i < root->child_count(); ++i) {
      const Common::XmlElement* child = root->child(i);
      if (child && child->name_is("package")) shared.insert(child->attribute_narrow("name"));
    }
  }
  std::vector<Package*>& list = packages.packages();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](Package* p) { return shared.count(Common::narrow(p->name())) != 0; }),
             list.end());
}

uint64_t InstallTransaction::total_size() const {
  uint64_t total = 0;
  for (Package* p : packages) total += p->size();
  return total;
}

Package* InstallTransaction::find_module_package() const {
  if (Package* p = packages.find_by_name(std::u16string(u"frzdrv_modules"))) return p;
  return packages.find_by_name(std::u16string(u"frzdrv26_modules"));
}

void InstallTransaction::run_install() {
  for (const RegistryEntry& entry : registry_entries) entry.write_to_registry();
  registry_entries.clear();
  for (size_t i = 0; i < packages.size(); ++i) install_package(*packages[i]);
  for (const auto& file : custom_files) file->install();
  order_for_removal();

  std::unique_ptr<Common::XmlElement> tree = build_uninstall_description(*this);
  std::u16string directory = uninstall_directory(product_info ? *product_info : ProductInfo());
  std::unique_ptr<Common::rio_dir> dir = Common::file_system_root().open_dir_rw(directory);
  std::unique_ptr<Common::rio_file> out;
  if (dir && !dir->in_error()) out = dir->create_file(u"uninstall.xml");
  // Without this file the product cannot be uninstalled later: say so in the
  // log rather than nowhere.
  if (!out || out->in_error()) {
    log_message(0, "Cannot create %s/uninstall.xml", Common::to_utf8(directory).c_str());
    return;
  }
  if (!Common::write_xml_document(tree.get(), *out, Common::XML_INDENT | Common::XML_BOM))
    log_message(0, "Cannot write %s/uninstall.xml", Common::to_utf8(directory).c_str());
}

void InstallTransaction::run_uninstall() {
  drop_shared_packages();
  order_for_removal();
  // The done flag also marks erased packages, so a package listed twice is
  // erased once.
  for (size_t i = 0; i < packages.size(); ++i) {
    Package& p = *packages[i];
    if (p.done) continue;
    method.erase(p);
    p.done = true;
  }
  remove_custom_files(custom_files);
  for (const RegistryEntry& entry : registry_entries) entry.remove_from_registry();
  registry_entries.clear();
}
