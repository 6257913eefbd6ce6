// InstallTransaction: the packages, registry entries and custom files of one
// install or uninstall run, and the runs themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "linux_install/model/custom_file.h"
#include "linux_install/model/install_method.h"
#include "linux_install/model/package_list.h"
#include "linux_install/model/product_info.h"
#include "linux_install/model/registry_entry.h"
#include "linux_install/model/uninstall_record.h"

class PackageSet;
class PackageProgressSink;

// Settles the marks of interrupted registry changes (see RegistryEntry):
// an entry stays when it still stands for a reference of this product.
// Raises FatalError when the registry cannot be read.
void settle_pending_entries(std::vector<RegistryEntry>& entries);

class InstallTransaction {
 public:
  InstallTransaction(PackageList& source, InstallMethod& method, bool uninstall)
      : source(source), method(method), uninstall(uninstall) {}
  InstallTransaction(const InstallTransaction&) = delete;
  InstallTransaction& operator=(const InstallTransaction&) = delete;

  PackageList& source;          // providers are looked up here
  InstallMethod& method;
  PackageProgressSink* progress = nullptr;  // set by the session before an install run
  PackageList packages;         // run order; a package may appear twice
  std::vector<RegistryEntry> registry_entries;
  bool uninstall;
  CustomFileList custom_files;
  // The components of the run, each once: the sets added (install), or the
  // ones the uninstall description records (uninstall).
  std::vector<RecordedComponent> components;
  // The session's product texts; they name the uninstall directory.
  const ProductInfo* product_info = nullptr;
  // For a removal: the uninstall description it was read from (bytes), or
  // empty. Each registry value's removal is marked there before it is made
  // and the value taken off the list after.
  std::string description_path;
  // Requirements the user let pass when the dependency conflict was shown
  // (--nodeps, or "Yes" in the dialog): install_package takes them as met
  // and leaves them to the install method's own rules.
  std::set<std::string> accepted_requirements;
  // What the registry values' placeholders stand for (defined by the run).
  Placeholders placeholders;

  // Appends the set's packages and copies of its registry entries, and
  // records the set among the components.
  void add_set(const PackageSet& set);
  // Adds providers from the source list for unmet requirements.
  void check_dependencies();
  // Installs the package after the packages of the run it requires.
  void install_package(Package& package);
  // Leaves each package in the list once and puts every package before the
  // packages whose names it requires (removal_order.h); packages that
  // require each other in a cycle stand together and are erased together.
  void order_for_removal();
  // Uninstall: leaves out packages that another installed product lists.
  void drop_shared_packages();
  uint64_t total_size() const;
  // "frzdrv_modules", else "frzdrv26_modules", else null.
  Package* find_module_package() const;

  // Written so that whatever stops the run, the product can be removed:
  // "uninstall.xml" (listing every package, custom file and registry value
  // the run will touch, merged with what an earlier installation recorded)
  // first, then the custom files, then each registry value after it was
  // recorded, then the packages, then "uninstall.xml" once more. Raises
  // FatalError when the description cannot be read or written.
  void run_install();
  // Merges and writes "uninstall.xml" in the uninstall directory in one
  // step (the old file or the new one, never a part).
  void write_uninstall_description();
  // Shared packages dropped, packages erased (an erased one erased again
  // counts as removed), registry values deleted, files removed. Returns what
  // could not be removed (empty when everything listed is gone); the
  // uninstall description stays as long as something is left, so that a
  // second run can finish the work.
  [[nodiscard]] std::vector<std::string> run_uninstall();

 private:
  // Rewrites `description_path` with the registry values still to remove.
  void record_registry_left(const std::vector<RegistryEntry>& left);
  // What this run adds to the uninstall description.
  UninstallRecord run_record() const;

  // The registry values this run has written (each recorded just before).
  std::vector<RegistryEntry> written_entries_;
  // What "uninstall.xml" held when the run first wrote it.
  std::optional<UninstallRecord> earlier_;

  // The groups of the list as order_for_removal left it (sizes, in order).
  std::vector<size_t> removal_groups_;

  // Packages whose installation has begun further up the current call chain:
  // a requirement cycle ends at them instead of recursing for ever.
  std::set<const Package*> installing_;
};
