// How packages are installed and erased: the rpm command-line tool or RPM
// library transactions against the product's private database.
#pragma once

#include <memory>
#include <string>

class Package;
struct PackageProgress;

class InstallMethod {
 public:
  virtual void install(Package& package, PackageProgress* progress) = 0;
  virtual void erase(Package& package) = 0;
  virtual bool is_provided(const std::string& name) = 0;
  virtual ~InstallMethod() = default;
  virtual void prepare() = 0;
};

// The library method when no_rpm is set or "rpm --version" / "rpm -q sed"
// fail; the command-line method otherwise.
std::unique_ptr<InstallMethod> choose_install_method(bool no_rpm);
