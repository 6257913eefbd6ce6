// Packages and their dependencies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/xml_element.h"
#include "linux_install/system/system_versions.h"

class Package;

class PackageDependency {
 public:
  virtual ~PackageDependency() = default;
  virtual bool satisfied_by(const Package& package) const = 0;
  virtual std::unique_ptr<PackageDependency> clone() const = 0;
  virtual std::unique_ptr<Common::XmlElement> to_xml() const = 0;
  virtual std::u16string name() const = 0;
};

// A plain name, satisfied by a package of that name. Construction rewrites
// "frzdrv_modules" on 2.6-style kernels and "norvane-glibc" on old or unknown
// glibc versions (of `system`) to the names of the packages built for them.
class NameDependency : public PackageDependency {
 public:
  NameDependency(const std::u16string& name, const SystemVersions& system);
  // A name as an uninstall description recorded it: rewritten already by
  // the installation, it stays as it is.
  static std::unique_ptr<NameDependency> recorded(const std::u16string& name);
  bool satisfied_by(const Package& package) const override;
  std::unique_ptr<PackageDependency> clone() const override;
  std::unique_ptr<Common::XmlElement> to_xml() const override;
  std::u16string name() const override { return name_; }

 private:
  struct AsIs {};
  NameDependency(const std::u16string& name, AsIs) : name_(name) {}
  std::u16string name_;
};

using DependencyList = std::vector<std::unique_ptr<PackageDependency>>;

class Package {
 public:
  virtual ~Package() = default;
  virtual std::u16string name() const = 0;
  virtual std::u16string summary() const = 0;
  virtual std::u16string description() const = 0;
  virtual std::u16string version() const = 0;
  virtual std::u16string release() const = 0;
  virtual std::u16string vendor() const = 0;
  virtual void dependencies(DependencyList& list) const = 0;
  virtual uint32_t size() const = 0;

  const std::u16string& full_name() const;
  bool done = false;

 private:
  mutable std::u16string full_name_;
};

// An RPM file taken from the payload; facts come from its header.
class PackageRPM : public Package {
 public:
  // Extracts the member into `directory` and reads its header.
  // Its requirements are rewritten for `system` (NameDependency).
  PackageRPM(const std::u16string& member, const std::string& directory, SystemVersions system);
  ~PackageRPM() override;
  PackageRPM(const PackageRPM&) = delete;
  PackageRPM& operator=(const PackageRPM&) = delete;
  std::u16string name() const override;
  std::u16string summary() const override;
  std::u16string description() const override;
  std::u16string version() const override;
  std::u16string release() const override;
  std::u16string vendor() const override;
  void dependencies(DependencyList& list) const override;
  uint32_t size() const override;
  void conflicts(std::vector<std::string>& list) const;
  const std::string& file_path() const { return path_; }
  void* header() const { return header_; }  // the RPM library's Header

 private:
  std::u16string text_tag(int tag) const;
  void* header_ = nullptr;
  SystemVersions system_;
  std::string path_;
};

// A package known by the name, version and release of an uninstall description.
class PackageDescr : public Package {
 public:
  // Name, version, release and the recorded `dependency` names: the removal
  // order needs them to put a package before what it requires, also when
  // the description was written in another order.
  explicit PackageDescr(const Common::XmlElement& element);
  PackageDescr(std::u16string name, std::u16string version, std::u16string release);
  void add_dependency(std::unique_ptr<PackageDependency> dependency) {
    dependencies_.push_back(std::move(dependency));
  }
  std::u16string name() const override { return name_; }
  std::u16string summary() const override { return {}; }
  std::u16string description() const override { return {}; }
  std::u16string version() const override { return version_; }
  std::u16string release() const override { return release_; }
  std::u16string vendor() const override { return {}; }
  void dependencies(DependencyList& list) const override;
  uint32_t size() const override { return 0; }

 private:
  std::u16string name_, version_, release_;
  DependencyList dependencies_;
};
