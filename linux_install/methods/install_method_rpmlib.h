// Installing and erasing packages through RPM library transactions against the
// product's private database (/var/lib/rpm/Norvane), configured by the
// payload's "rpmrc" and "macros".
#pragma once

#include <string>

#include "linux_install/model/install_method.h"
#include "linux_install/system/distribution.h"

class InstallMethodRPMLib : public InstallMethod {
 public:
  // `system`: what the run knows of the system (its distribution's flag
  // LV_CHECK_32BIT_PAM is asked when libpam is); null for a system of no
  // known distribution. It outlives the method.
  explicit InstallMethodRPMLib(SystemFacts* system = nullptr) : system_(system) {}
  // One upgrade transaction for the package file. Raises TransactionError with
  // the library's output and the printed problems when it fails.
  void install(Package& package, PackageProgressSink* progress) override;
  // rpmErase of the package's full name, without dependency checks. A
  // package the database does not hold counts as erased (logged at level 2).
  void erase(Package& package) override;
  std::string recorded_name() const override { return "rpmlib"; }
  // Basic system components count as present; everything else is asked of
  // the private database.
  bool is_provided(const std::string& name) override;
  // Reads the product's RPM configuration (again: every database operation
  // calls it first).
  void prepare() override;

 private:
  enum class Presence { installed, absent, unknown };
  // Whether the private database holds the package NAME-VERSION-RELEASE.
  Presence presence(const std::string& full_name);

  SystemFacts* system_;
};

// The capabilities every supported system has: a name that begins with one of
// these counts as provided without asking the database. Null-terminated.
extern const char* const kSystemComponents[];
