// Package sets read from the feature_def elements of the installer description.
#include "linux_install/model/package_set.h"

#include <set>

#include "base/product_names.h"
#include "common/ustring.h"
#include "base/errors.h"
#include "resources/catalogue_errors.h"

namespace {
// Where this file's internal errors say they were raised. The numbers are
// not lines of this file: they keep the logged texts ("Internal error at
// package_set:14: ...") as they have always been.
constexpr ErrorSite kSetWithoutIdSite{"package_set", 14};
}  // namespace

PackageSet::PackageSet(const PackageList& source, const Common::XmlElement& element) {
  packages.read_list(source, element);
  id = Common::narrow(element.attribute("name"));
  if (id.empty()) {
    raise_internal(kSetWithoutIdSite, "package-set id not specified");
  }
  display = element.attribute("display");
  Package* main = source.find_by_name(id);
  if (!main) {
    raise_catalogue_error(Msg::kPackageNotFound, id.c_str());
  }
  if (display.empty()) display = main->summary();
  level = element.attribute_unsigned("level", 100);
  description = main->description();
  packages.append(main);
  for (size_t i = 0; i < element.child_count(); ++i) {
    const Common::XmlElement* child = element.child(i);
    if (child && child->name_is("reg-value")) registry_entries.push_back(read_registry_entry(*child));
  }
}

uint64_t PackageSet::install_size() const {
  std::set<const Package*> counted;
  uint64_t size = 0;
  for (const Package* package : packages)
    if (counted.insert(package).second) size += package->size();
  return size;
}

PackageSet* PackageSetList::find_set(const std::string& id) const {
  for (const auto& set : sets_)
    if (set->id == id) return set.get();
  return nullptr;
}

void read_package_sets(PackageSetList& list, const Common::XmlElement& root) {
  for (size_t i = 0; i < root.child_count(); ++i) {
    const Common::XmlElement* child = root.child(i);
    if (!child || !child->name_is("feature_def")) continue;
    if (child->attribute("name") == product::kAgentBasePackage) continue;
    list.append(std::make_unique<PackageSet>(list.source(), *child));
  }
}
