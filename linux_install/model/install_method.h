// How packages are installed and erased. The two methods (the rpm
// command-line tool, RPM library transactions against the product's private
// database) and the choice between them live in linux_install/methods/.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Package;
class PackageProgressSink;

class InstallMethod {
 public:
  virtual void install(Package& package, PackageProgressSink* progress) = 0;
  virtual void erase(Package& package) = 0;
  virtual bool is_provided(const std::string& name) = 0;
  virtual ~InstallMethod() = default;
  virtual void prepare() = 0;
  // Erases packages that require each other in a cycle, so that none of
  // them can go before the others. Without a dependency check (the library
  // method) one after the other does.
  virtual void erase_together(const std::vector<Package*>& packages) {
    for (Package* package : packages) erase(*package);
  }
  // The name under which an uninstall description records the method, so
  // that the removal takes the same one ("rpm", "rpmlib"); empty: not
  // recorded.
  virtual std::string recorded_name() const { return {}; }
};
