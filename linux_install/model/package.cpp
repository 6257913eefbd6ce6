// Package objects known by name, version and release, and name dependencies.
#include "linux_install/model/package.h"

#include "common/ustring.h"
#include "base/product_names.h"
#include "linux_install/model/package_list.h"

const std::u16string& Package::full_name() const {
  if (full_name_.empty()) full_name_ = name() + u"-" + version() + u"-" + release();
  return full_name_;
}

namespace {

// The module package is built per kernel generation: every release from 2.6
// on (3.x to 6.x included) needs the 2.6 build, compared as a dotted
// version, as the installer description's kernel conditions do.
bool kernel_wants_26_modules(const SystemVersions& system) {
  const std::string& release = system.kernel_release;
  if (release.empty()) return false;
  return compare_versions(VersionCondition::kHigherOrEqual, release, "2.6");
}

bool glibc_below_232(const SystemVersions& system) {
  const std::string& version = system.glibc;
  return version.empty() || compare_versions(VersionCondition::kLower, version, "2.3.2");
}

}  // namespace

NameDependency::NameDependency(const std::u16string& name, const SystemVersions& system) : name_(name) {
  if (name_ == product::kModulePackage) {
    if (kernel_wants_26_modules(system)) name_ = product::kModulePackage26;
  } else if (name_ == product::kGlibcPackage) {
    if (glibc_below_232(system)) name_ = product::kGlibcCompatPackage;
  }
}

std::unique_ptr<NameDependency> NameDependency::recorded(const std::u16string& name) {
  return std::unique_ptr<NameDependency>(new NameDependency(name, AsIs{}));
}

bool NameDependency::satisfied_by(const Package& package) const { return package.name() == name_; }

// A copy: the name was rewritten (or kept, for a recorded one) when the
// original was made.
std::unique_ptr<PackageDependency> NameDependency::clone() const {
  return std::unique_ptr<PackageDependency>(new NameDependency(name_, AsIs{}));
}

std::unique_ptr<Common::XmlElement> NameDependency::to_xml() const {
  auto element = Common::XmlElement::create("dependency");
  element->set_attribute("name", name_);
  return element;
}

PackageDescr::PackageDescr(const Common::XmlElement& element)
    : name_(element.attribute("name")),
      version_(element.attribute("version")),
      release_(element.attribute("release")) {
  for (size_t i = 0; i < element.child_count(); ++i) {
    const Common::XmlElement* child = element.child(i);
    if (child && child->name_is("dependency")) add_dependency(NameDependency::recorded(child->attribute("name")));
  }
}

PackageDescr::PackageDescr(std::u16string name, std::u16string version, std::u16string release)
    : name_(std::move(name)), version_(std::move(version)), release_(std::move(release)) {}

void PackageDescr::dependencies(DependencyList& list) const {
  for (const auto& d : dependencies_) list.push_back(d->clone());
}
