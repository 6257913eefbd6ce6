// The dependency check over a whole run, made after the run's package list
// was completed with providers from the payload.
#include "linux_install/model/dependency_check.h"

#include <map>

#include "common/ustring.h"
#include "base/errors.h"
#include "linux_install/model/install_method.h"
#include "linux_install/model/package.h"

std::vector<MissingRequirement> find_missing_requirements(std::span<Package* const> packages,
                                                          InstallMethod& method) {
  std::vector<MissingRequirement> missing;
  std::map<std::string, bool> provided;  // one question per capability
  for (Package* package : packages) {
    DependencyList dependencies;
    package->dependencies(dependencies);
    for (const auto& dependency : dependencies) {
      bool in_run = false;
      // The candidates include the package itself, so a requirement a package meets on its own
      // never reaches the install method.
      for (Package* candidate : packages) {
        if (dependency->satisfied_by(*candidate)) {
          in_run = true;
          break;
        }
      }
      if (in_run) continue;
      std::string name = Common::narrow(dependency->name());
      // A prefix test, so any name starting with "rpmlib" is skipped, such as
      // "rpmlib(CompressedFileNames)".
      if (name.compare(0, 6, "rpmlib") == 0) continue;  // a capability of rpm itself
      auto answer = provided.find(name);
      // Only the first package needing a capability triggers is_provided; later packages reuse the
      // cached answer, but each of them still gets its own entry when it is missing.
      if (answer == provided.end()) answer = provided.emplace(name, method.is_provided(name)).first;
      if (!answer->second) missing.push_back({Common::narrow(package->full_name()), name});
    }
  }
  return missing;
}

std::string format_dependency_problems(const std::vector<MissingRequirement>& missing) {
  std::string text;
  // For {package "a-1-1", requirement "libx.so.1"} this appends "\tlibx.so.1 is needed by
  // a-1-1\n".
  for (const MissingRequirement& m : missing) text += "\t" + m.requirement + " is needed by " + m.package + "\n";
  return text;
}

void check_system_requirements(std::span<Package* const> packages, InstallMethod& method) {
  std::vector<MissingRequirement> missing = find_missing_requirements(packages, method);
  if (missing.empty()) return;
  std::vector<std::string> requirements;
  for (const MissingRequirement& m : missing) requirements.push_back(m.requirement);
  DependencyError e(format_dependency_problems(missing), std::move(requirements));
  // Copied before e is moved into raise_error. The text is never empty here, since missing is not,
  // so pop_back removes a "\n".
  std::string lines = e.problems;
  lines.pop_back();  // the log writer adds the last line end itself
  raise_error(std::move(e), "Failed dependencies:\n%s", lines.c_str());
}
