// Package sets: the selectable components of the installer description, one
// per feature_def element.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/xml_element.h"
#include "linux_install/model/package_list.h"
#include "linux_install/model/registry_entry.h"

class PackageSet {
 public:
  // Reads a feature_def element; names resolve in `source`.
  PackageSet(const PackageList& source, const Common::XmlElement& element);
  PackageSet(const PackageSet&) = delete;
  PackageSet& operator=(const PackageSet&) = delete;

  // Sets up to this level start selected on the component page.
  bool preselected() const { return level <= 100; }
  // The installed size of the set's own packages in bytes, each package
  // counted once (the requirements that other sets share are not in it).
  uint64_t install_size() const;

  PackageList packages;  // children in document order, then the main package
  std::string id;
  std::u16string display;
  std::u16string description;
  uint32_t level = 100;
  std::vector<RegistryEntry> registry_entries;
};

class PackageSetList {
 public:
  explicit PackageSetList(const PackageList& source) : source_(source) {}
  PackageSetList(const PackageSetList&) = delete;
  PackageSetList& operator=(const PackageSetList&) = delete;

  const PackageList& source() const { return source_; }
  size_t size() const { return sets_.size(); }
  PackageSet& operator[](size_t i) const { return *sets_[i]; }
  void append(std::unique_ptr<PackageSet> set) { sets_.push_back(std::move(set)); }
  // The first set whose id equals `id` exactly.
  PackageSet* find_set(const std::string& id) const;

 private:
  const PackageList& source_;
  std::vector<std::unique_ptr<PackageSet>> sets_;
};

// One set per feature_def child of the installer description's root, except
// the agent base set, which is installed only as a requirement.
void read_package_sets(PackageSetList& list, const Common::XmlElement& root);
