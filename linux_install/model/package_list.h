// PackageList: the ordered package list of the description model, and the
// conditional package grammar of the installer description.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/xml_element.h"
#include "linux_install/model/package.h"
#include "linux_install/system/system_versions.h"

class PackageList {
 public:
  // The source list owns its packages; every other list only refers to them.
  // The source list also carries the system's versions that the lists read
  // from it compare (<if> conditions) and its packages' dependencies use.
  explicit PackageList(bool owning = false, SystemVersions versions = {})
      : owning_(owning), versions_(std::move(versions)) {}
  ~PackageList();
  PackageList(const PackageList&) = delete;
  PackageList& operator=(const PackageList&) = delete;

  bool owning() const { return owning_; }
  const SystemVersions& versions() const { return versions_; }
  size_t size() const { return packages_.size(); }
  bool empty() const { return packages_.empty(); }
  Package* operator[](size_t i) const { return packages_[i]; }
  std::vector<Package*>::const_iterator begin() const { return packages_.begin(); }
  std::vector<Package*>::const_iterator end() const { return packages_.end(); }
  // Direct access for reordering and filtering by the transaction.
  std::vector<Package*>& packages() { return packages_; }

  Package* find_by_name(const std::u16string& name) const;
  Package* find_by_name(const std::string& name) const;  // widened byte by byte
  Package* find_provider(const PackageDependency& dependency) const;
  bool has_provider(const PackageDependency& dependency) const { return find_provider(dependency) != nullptr; }

  // Keeps duplicates. A non-owning list takes a package of some owning list.
  void append(Package* package) { packages_.push_back(package); }
  // Takes ownership (the source list is filled this way).
  Package* append(std::unique_ptr<Package> package);
  void append_all(const PackageList& list);

  // "/tmp/RPMS.XXXXXX" made with mkdtemp() on the first call; FatalError
  // (message 616) when it cannot be made.
  const std::string& temporary_directory();

  // Appends the packages named by the children of a feature_def, if or else
  // element, resolving names in `source`.
  void read_list(const PackageList& source, const Common::XmlElement& element);

 private:
  void read_if(const PackageList& source, const Common::XmlElement& element);

  bool owning_;
  SystemVersions versions_;
  std::vector<Package*> packages_;
  std::vector<std::unique_ptr<Package>> owned_;
  std::string temporary_directory_;
};

// The conditions of an <if>, "l", "le", "eq", "be" and "b": the used version
// lower than, at most, equal to, at least, higher than the wanted one.
enum class VersionCondition { kLower = 1, kLowerOrEqual, kEqual, kHigherOrEqual, kHigher };
bool compare_versions(VersionCondition condition, const std::string& used, const std::string& wanted);
// The numeric components of a dotted version text (2.6.18-92.el5 -> 2 6 18 0).
std::vector<int32_t> split_version(const std::string& version);
