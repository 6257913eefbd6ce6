// Package lists, their lookups, and the package/if/else grammar.
#include "linux_install/model/package_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/ustring.h"
#include "base/errors.h"
#include "base/scratch_directory.h"
#include "base/setup_log.h"
#include "resources/catalogue_errors.h"

PackageList::~PackageList() {
  // Packages first: each RPM package removes its extracted file, which must
  // be gone before the directory can be removed.
  packages_.clear();
  // The packages are destroyed here, and each extracted RPM file with them, before the directory
  // below is removed. A list filled only through append(Package*) owns nothing.
  owned_.clear();
  remove_scratch_directory(temporary_directory_);
}

// A linear search in list order, so with duplicate names the first one wins. Returns null when
// nothing matches.
Package* PackageList::find_by_name(const std::u16string& name) const {
  for (Package* p : packages_)
    if (p->name() == name) return p;
  return nullptr;
}

Package* PackageList::find_by_name(const std::string& name) const { return find_by_name(Common::widen(name)); }

// Returns the first package in list order that satisfies the dependency, so list order decides
// between several providers.
Package* PackageList::find_provider(const PackageDependency& dependency) const {
  for (Package* p : packages_)
    if (dependency.satisfied_by(*p)) return p;
  return nullptr;
}

// The object lives in owned_ and its pointer in packages_. The pointer stays valid while the list
// lives, because moving a unique_ptr within the vector does not move the package.
Package* PackageList::append(std::unique_ptr<Package> package) {
  Package* p = package.get();
  owned_.push_back(std::move(package));
  packages_.push_back(p);
  return p;
}

// Copies pointers only: ownership stays with `list`, and packages already present are appended
// again.
void PackageList::append_all(const PackageList& list) {
  packages_.insert(packages_.end(), list.packages_.begin(), list.packages_.end());
}

const std::string& PackageList::temporary_directory() {
  // The path is cached only after it was made; a failed call raises before caching, so a later
  // call tries again.
  if (!temporary_directory_.empty()) return temporary_directory_;
  // Recorded as this process's: a run killed with the packages extracted
  // leaves them to the next start-up to remove.
  std::string path = make_scratch_directory("/tmp", kPackageDirectoryPrefix);
  if (path.empty()) {
    // errno is saved at once, before any further call can overwrite it.
    int err = errno;
    raise_catalogue_error(Msg::kTemporaryFileFailed, "/tmp/RPMS.XXXXXX", std::strerror(err));
  }
  temporary_directory_ = path;
  return temporary_directory_;
}

namespace {

// Where this file's internal errors say they were raised. The numbers are
// not lines of this file: they keep the logged texts ("Internal error at
// package_list:264: ...") as they have always been.
constexpr ErrorSite kNullChildSite{"package_list", 241};
constexpr ErrorSite kUnknownTagSite{"package_list", 264};
constexpr ErrorSite kUnknownComponentSite{"package_list", 73};
constexpr ErrorSite kBadConditionSite{"package_list", 280};

struct Condition {
  const char* text;
  VersionCondition condition;
};
// Matched exactly by condition_code, so any other spelling, "ge" or "LE" for example, is rejected.
constexpr Condition kConditions[] = {{"l", VersionCondition::kLower},
                                     {"le", VersionCondition::kLowerOrEqual},
                                     {"eq", VersionCondition::kEqual},
                                     {"be", VersionCondition::kHigherOrEqual},
                                     {"b", VersionCondition::kHigher}};

// Null for unknown text; read_if treats that as a bad <if>.
std::optional<VersionCondition> condition_code(const std::string& text) {
  for (const Condition& c : kConditions)
    if (text == c.text) return c.condition;
  return std::nullopt;
}

// strtol with the range of the 32-bit platform the versions were written for.
int32_t to_int32(const char* text) {
  // strtol stops at the first non-digit, so "18-92" gives 18 and "el5" gives 0. The clamp matters
  // where long is wider than 32 bits.
  long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

std::vector<int32_t> split_version(const std::string& version) {
  std::vector<int32_t> parts;
  size_t pos = 0;
  for (;;) {
    size_t dot = version.find('.', pos);
    if (dot == std::string::npos) break;
    // Empty segments are skipped: "2..6" gives 2 6, and a trailing dot adds nothing.
    if (dot == pos) {
      ++pos;
      continue;
    }
    parts.push_back(to_int32(version.c_str() + pos));
    pos = dot + 1;
  }
  // Trace for "2.6.18-92.el5": 2, 6, then "18-92.el5" gives 18, then the tail "el5" gives 0.
  if (pos < version.size()) parts.push_back(to_int32(version.c_str() + pos));
  return parts;
}

// The first differing component decides. An empty used version splits to nothing and is padded
// with -1s, so it is lower than any wanted version.
bool compare_versions(VersionCondition condition, const std::string& used, const std::string& wanted) {
  std::vector<int32_t> u = split_version(used);
  std::vector<int32_t> w = split_version(wanted);
  // Padding with -1 makes 2.6 lower than 2.6.0.
  size_t n = std::max(u.size(), w.size());
  u.resize(n, -1);
  w.resize(n, -1);
  for (size_t i = 0; i < n; ++i) {
    if (u[i] == w[i]) continue;
    switch (condition) {
      case VersionCondition::kLower:
      case VersionCondition::kLowerOrEqual:
        return u[i] < w[i];
      case VersionCondition::kHigherOrEqual:
      case VersionCondition::kHigher:
        return u[i] > w[i];
      // kEqual fails on the first difference.
      default:
        return false;
    }
  }
  // With all components equal, only the inclusive conditions hold.
  return condition == VersionCondition::kLowerOrEqual || condition == VersionCondition::kEqual ||
         condition == VersionCondition::kHigherOrEqual;
}

void PackageList::read_list(const PackageList& source, const Common::XmlElement& element) {
  for (size_t i = 0; i < element.child_count(); ++i) {
    const Common::XmlElement* child = element.child(i);
    if (!child) {
      raise_internal(kNullChildSite, "Internal parser error: tag=0");
    }
    // An empty name or one missing from `source` raises a catalogue error. The pointer refers to
    // the source list's package, which the source list owns.
    if (child->name_is("package")) {
      std::u16string name = child->attribute("name");
      Package* p = name.empty() ? nullptr : source.find_by_name(name);
      if (!p) {
        raise_catalogue_error(Msg::kPackageNotFound, Common::narrow(name).c_str());
      }
      append(p);
    } else if (child->name_is("if")) {
      // Recursion: an <if> inside a list or an <else> is handled the same way.
      read_if(source, *child);
    } else if (child->name_is("else") || child->name_is("title") || child->name_is("description") ||
               child->name_is("reg-value")) {
      // else counts only below an if; reg-value is read by the package set.
    } else {
      raise_internal(kUnknownTagSite, "Unknown tag \"%s\"", child->name().c_str());
    }
  }
}

void PackageList::read_if(const PackageList& source, const Common::XmlElement& element) {
  std::string component = element.attribute_narrow("component");
  std::string condition = element.attribute_narrow("condition", "eq");
  std::string version = element.attribute_narrow("version");

  std::string used;
  if (component == "kernel") {
    used = source.versions().kernel_release;
  } else if (component == "glibc") {
    used = source.versions().glibc;
  } else {
    raise_internal(kUnknownComponentSite, "Unknown component: \"%s\"", component.c_str());
  }
  log_message(2, "Used version of \"%s\" is \"%s\"", component.c_str(), used.c_str());

  std::optional<VersionCondition> code = condition_code(condition);
  // The condition attribute defaults to "eq", so only an explicit empty or unknown condition, or a
  // missing version, is rejected.
  if (condition.empty() || version.empty() || !code) {
    raise_internal(kBadConditionSite, "Bad <if>: component=\"%s\" condition=\"%s\" version=\"%s\"", component.c_str(),
                   condition.c_str(), version.c_str());
  }
  // An unknown version is only logged; the comparison below still runs and treats it as lowest.
  if (used.empty()) log_message(1, "Cannot determine version of used %s", component.c_str());

  if (compare_versions(*code, used, version)) {
    // read_list skips <else> children, so they count only when the condition fails.
    read_list(source, element);
  } else {
    // Every <else> child is read, not only the first.
    for (size_t i = 0; i < element.child_count(); ++i) {
      const Common::XmlElement* child = element.child(i);
      if (child && child->name_is("else")) read_list(source, *child);
    }
  }
}
