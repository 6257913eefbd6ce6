// The session record that load_description fills: the source list, the
// package sets, the install method, the transaction and the product texts.
#pragma once

#include <memory>

#include "linux_install/model/install_method.h"
#include "linux_install/model/install_transaction.h"
#include "linux_install/model/package_list.h"
#include "linux_install/model/package_set.h"
#include "linux_install/model/product_info.h"
#include "linux_install/system/system_versions.h"

struct InstallerSession {
  // What the run found of the system; the package conditions and
  // dependencies compare it (load_description copies it into the source
  // list).
  SystemVersions versions;
  // Declared so that destruction runs transaction, method, sets, source list
  // (packages, extracted files, temporary directory), product texts.
  ProductInfo product_info;
  std::unique_ptr<PackageList> source;
  std::unique_ptr<PackageSetList> sets;
  std::unique_ptr<InstallMethod> method;
  std::unique_ptr<InstallTransaction> transaction;
  bool uninstall = false;  // --uninstall, or no installer description
  bool no_rpm = false;     // passed to the install method choice
};
