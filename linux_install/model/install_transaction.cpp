// The runs of an InstallTransaction and its package-level work.
#include "linux_install/model/install_transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "base/product_names.h"
#include "common/atomic_file.h"
#include "common/file_names.h"
#include "common/handles.h"
#include "common/memory_file.h"
#include "common/ustring.h"
#include "base/errors.h"
#include "base/progress_sink.h"
#include "base/setup_log.h"
#include "base/stop_point.h"
#include "linux_install/model/description.h"
#include "linux_install/model/package_set.h"
#include "linux_install/model/removal_order.h"
#include "linux_install/system/uninstaller_files.h"
#include "payload/payload.h"
#include "resources/catalogue.h"
#include "resources/catalogue_errors.h"

void InstallTransaction::add_set(const PackageSet& set) {
  packages.append_all(set.packages);
  for (const RegistryEntry& entry : set.registry_entries) registry_entries.push_back(entry.copy());
  std::u16string id = Common::widen(set.id);
  for (const RecordedComponent& listed : components)
    if (listed.id == id) return;
  components.push_back({id, set.display, set.level, set.install_size()});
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
      // A requirement the user let pass is left to the method's own rules
      // (both install without a dependency check).
      if (accepted_requirements.count(name)) continue;
      if (!method.is_provided(name)) {
        raise_catalogue_error(Msg::kRequirementMissing, Common::narrow(package.name()).c_str(), name.c_str());
      }
    }
    if (progress)
      progress->start_item(package.size(), terminal_text(package.full_name()).c_str(),
                 terminal_text(package.summary()).c_str());
    stop_point(("install package " + Common::narrow(package.full_name())).c_str());
    method.install(package, progress);
    package.done = true;
  } catch (...) {
    installing_.erase(&package);
    throw;
  }
  installing_.erase(&package);
}

namespace {

std::vector<std::u16string> requirement_names(const Package* package) {
  DependencyList dependencies;
  package->dependencies(dependencies);
  std::vector<std::u16string> names;
  for (const auto& d : dependencies) names.push_back(d->name());
  return names;
}

}  // namespace

void InstallTransaction::order_for_removal() {
  removal_groups_ =
      ::order_for_removal(packages.packages(), [](const Package* p) { return p->name(); }, requirement_names);
}

namespace {

// The whole file; `err` is 0, or the errno of the failed open or read.
std::string read_whole_file(const std::string& path, int& err) {
  err = 0;
  Common::unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    err = errno;
    return {};
  }
  Common::read_all_result read = Common::read_all(fd.get());
  err = read.error;
  return std::move(read.bytes);
}

std::string read_whole_file(const std::string& path, bool& ok) {
  int err = 0;
  std::string data = read_whole_file(path, err);
  ok = err == 0;
  return data;
}

std::string path_bytes(const std::u16string& path) {
  std::optional<std::string> bytes = Common::file_name_to_bytes(path);
  return bytes ? std::move(*bytes) : Common::narrow(path);
}

[[noreturn]] void cannot_write_description(const std::string& path, const std::string& reason) {
  raise_fatal("Cannot write %s: %s", path.c_str(), reason.c_str());
}

// What an uninstall description holds; nothing when there is no file. A
// file that is there but cannot be read stops the run: replacing it would
// forget what that installation put on the machine.
UninstallRecord read_record_file(const std::string& path) {
  int err = 0;
  std::string text = read_whole_file(path, err);
  if (err == ENOENT) return {};
  if (err != 0) {
    raise_fatal("Cannot read %s: %s", path.c_str(), std::strerror(err));
  }
  Common::MemoryFile file(std::move(text));
  auto [root, ok, line, column] = Common::read_xml_document(file);
  if (!ok || !root) {
    raise_fatal("Cannot read %s: error in line %i, column %i", path.c_str(), line, column);
  }
  return read_uninstall_record(*root);
}

// What an earlier installation recorded, its interrupted registry changes
// settled.
UninstallRecord read_earlier_record(const std::string& path) {
  UninstallRecord record = read_record_file(path);
  settle_pending_entries(record.registry_entries);
  return record;
}

}  // namespace

void settle_pending_entries(std::vector<RegistryEntry>& entries) {
  std::vector<RegistryEntry> held;
  for (RegistryEntry& entry : entries) {
    try {
      if (entry.settle_pending()) held.push_back(std::move(entry));
    } catch (const Common::Error& error) {
      raise_fatal("Cannot read the registry value %s\\%s: %s", Common::to_utf8(entry.key).c_str(),
                  Common::to_utf8(entry.name).c_str(), error.description().c_str());
    }
  }
  entries = std::move(held);
}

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
    Common::XmlReadResult read = Common::read_xml_document(file);
    if (!read.ok || !read.root) continue;
    const Common::XmlElement* root = read.root.get();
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
  if (Package* p = packages.find_by_name(std::u16string(product::kModulePackage))) return p;
  return packages.find_by_name(std::u16string(product::kModulePackage26));
}

UninstallRecord InstallTransaction::run_record() const {
  UninstallRecord record;
  record.components = components;
  record.method = method.recorded_name();
  std::vector<Package*> in_removal_order(packages.begin(), packages.end());
  // The description lists the order; the removal finds the cycles again.
  (void)::order_for_removal(in_removal_order, [](const Package* p) { return p->name(); }, requirement_names);
  for (const Package* p : in_removal_order)
    record.packages.push_back({p->name(), p->version(), p->release(), requirement_names(p)});
  record.registry_entries = written_entries_;
  for (const auto& file : custom_files) record.custom_files.push_back({file->directory(), file->installed_name()});
  return record;
}

void InstallTransaction::write_uninstall_description() {
  std::string path = path_bytes(uninstall_directory(product_info ? *product_info : ProductInfo()) + u"/uninstall.xml");
  if (!earlier_) earlier_ = read_earlier_record(path);
  std::unique_ptr<Common::XmlElement> tree = build_uninstall_record(merge_uninstall_records(*earlier_, run_record()));
  Common::MemoryOutput out;
  if (!Common::write_xml_document(tree.get(), out, Common::XML_INDENT | Common::XML_BOM))
    cannot_write_description(path, out.error().description());
  Common::Error written = Common::write_file_atomically(path, out.bytes(), 0644);
  // Without this file the product could not be removed later.
  if (written.failed()) cannot_write_description(path, written.description());
}

void InstallTransaction::run_install() {
  stop_point("write uninstall description");
  write_uninstall_description();
  for (const auto& file : custom_files) {
    stop_point(("install file " + file->path()).c_str());
    file->install();
  }
  // Each value is recorded, with its reference count, before it is written,
  // and the mark is taken off once it is: a run stopped in between leaves
  // nothing written that nothing lists, and the next run can tell from the
  // count whether the write was made.
  for (const RegistryEntry& entry : registry_entries) {
    std::string name = Common::to_utf8(entry.key) + "\\" + Common::to_utf8(entry.name);
    try {
      RegistryEntry recorded = entry.copy();
      recorded.pending = RegistryEntry::Pending::write;
      recorded.references_before = entry.current_references();
      written_entries_.push_back(std::move(recorded));
      stop_point("record registry value");
      write_uninstall_description();
      stop_point(("write registry value " + name).c_str());
      entry.write_to_registry(placeholders);
    } catch (const Common::Error& error) {
      // The product could not be configured: a failed installation, said in
      // words that name the value.
      raise_fatal("Cannot write the registry value %s: %s", name.c_str(), error.description().c_str());
    }
    written_entries_.back().pending = RegistryEntry::Pending::none;
    written_entries_.back().references_before = 0;
    stop_point(("confirm registry value " + name).c_str());
    write_uninstall_description();
  }
  registry_entries.clear();
  for (size_t i = 0; i < packages.size(); ++i) install_package(*packages[i]);
  order_for_removal();
  stop_point("write uninstall description");
  write_uninstall_description();
}

void InstallTransaction::record_registry_left(const std::vector<RegistryEntry>& left) {
  // Only a description that is there is brought up to date: a run that
  // found none has nothing to keep in step.
  struct stat st;
  if (description_path.empty() || ::lstat(description_path.c_str(), &st) != 0) return;
  UninstallRecord record = read_record_file(description_path);
  record.registry_entries = left;
  std::unique_ptr<Common::XmlElement> tree = build_uninstall_record(record);
  Common::MemoryOutput out;
  if (!Common::write_xml_document(tree.get(), out, Common::XML_INDENT | Common::XML_BOM))
    cannot_write_description(description_path, out.error().description());
  Common::Error written = Common::write_file_atomically(description_path, out.bytes(), 0644);
  if (written.failed()) cannot_write_description(description_path, written.description());
}

std::vector<std::string> InstallTransaction::run_uninstall() {
  // Before anything is erased: a registry that cannot be read stops the run
  // with everything still in place.
  settle_pending_entries(registry_entries);
  drop_shared_packages();
  order_for_removal();
  // A package the method cannot erase stops the run here, with everything
  // else still listed for a second run. Packages that require each other
  // in a cycle go in one step: none of them can go first.
  size_t start = 0;
  for (size_t size : removal_groups_) {
    std::vector<Package*> group;
    std::string names;
    for (size_t i = start; i < start + size; ++i) {
      if (packages[i]->done) continue;
      group.push_back(packages[i]);
      names += (names.empty() ? "" : " ") + Common::narrow(packages[i]->full_name());
    }
    start += size;
    if (group.empty()) continue;
    if (group.size() == 1) {
      stop_point(("erase package " + names).c_str());
      method.erase(*group.front());
    } else {
      stop_point(("erase packages " + names).c_str());
      method.erase_together(group);
    }
    for (Package* p : group) p->done = true;
  }
  // Registry values before the files: the files include the description
  // that lists the values. Each removal is marked in the description with
  // the count before it, and the value taken off the list after it, so that
  // a run stopped in between and started again drops no reference twice
  // (another product may hold the value too).
  std::vector<std::string> left;
  std::vector<RegistryEntry> to_remove = registry_entries;
  size_t failed = 0;  // those stay at the front of to_remove
  for (const RegistryEntry& entry : registry_entries) {
    std::string name = Common::to_utf8(entry.key) + "\\" + Common::to_utf8(entry.name);
    stop_point(("delete registry value " + name).c_str());
    try {
      RegistryEntry& marked = to_remove[failed];
      marked.pending = RegistryEntry::Pending::removal;
      marked.references_before = entry.current_references();
      if (marked.references_before == 0) {
        log_info("Registry value %s is already removed", name.c_str());
      } else {
        record_registry_left(to_remove);
        entry.remove_from_registry();
      }
      to_remove.erase(to_remove.begin() + static_cast<std::ptrdiff_t>(failed));
    } catch (const Common::Error& error) {
      log_error("Cannot delete the registry value %s: %s", name.c_str(), error.description().c_str());
      left.push_back("registry value " + name);
      ++failed;
      continue;
    }
    stop_point(("forget registry value " + name).c_str());
    record_registry_left(to_remove);
  }
  registry_entries = std::move(to_remove);
  if (!left.empty()) return left;
  for (std::string& path : remove_custom_files(custom_files)) left.push_back(std::move(path));
  return left;
}
