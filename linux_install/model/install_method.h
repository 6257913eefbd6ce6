// How packages are installed and erased. The two methods (the rpm
// command-line tool, RPM library transactions against the product's private
// database) and the choice between them live in linux_install/methods/.
#pragma once

#include <memory>
#include <string>

class Package;
class PackageProgressSink;

class InstallMethod {
 public:
  virtual void install(Package& package, PackageProgressSink* progress) = 0;
  virtual void erase(Package& package) = 0;
  virtual bool is_provided(const std::string& name) = 0;
  virtual ~InstallMethod() = default;
  virtual void prepare() = 0;
};
