// InstallTransaction: the packages, registry entries and custom files of one
// install or uninstall run, and the runs themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "linux_install/model/custom_file.h"
#include "linux_install/model/install_method.h"
#include "linux_install/model/package_list.h"
#include "linux_install/model/product_info.h"
#include "linux_install/model/registry_entry.h"

class PackageSet;
class PackageProgressSink;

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
  // The session's product texts; they name the uninstall directory.
  const ProductInfo* product_info = nullptr;

  // Appends the set's packages and copies of its registry entries.
  void add_set(const PackageSet& set);
  // Adds providers from the source list for unmet requirements.
  void check_dependencies();
  // Installs the package after the packages of the run it requires.
  void install_package(Package& package);
  // Puts every package before the packages whose names it requires.
  void order_for_removal();
  // Uninstall: leaves out packages that another installed product lists.
  void drop_shared_packages();
  uint64_t total_size() const;
  // "frzdrv_modules", else "frzdrv26_modules", else null.
  Package* find_module_package() const;

  // Registry values, packages, custom files, then "uninstall.xml".
  void run_install();
  // Shared packages dropped, packages erased, files and registry values removed.
  void run_uninstall();
  void run() { uninstall ? run_uninstall() : run_install(); }

 private:
  // Packages whose installation has begun further up the current call chain:
  // a requirement cycle ends at them instead of recursing for ever.
  std::set<const Package*> installing_;
};
