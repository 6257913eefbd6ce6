// Requirements that neither the run's packages nor the system meet, found
// before the first package is installed: a run then stops (or goes on, when
// the user accepts the conflict) instead of failing half-way through.
#pragma once

#include <span>
#include <string>
#include <vector>

class InstallMethod;
class Package;

struct MissingRequirement {
  std::string package;      // full name of the package that requires it
  std::string requirement;  // the capability
};

// For each requirement of each package, in order: met when a package of the
// run satisfies it, when it is a capability of rpm itself ("rpmlib..."), or
// when the install method finds it provided (each name is asked once).
std::vector<MissingRequirement> find_missing_requirements(std::span<Package* const> packages,
                                                          InstallMethod& method);
// The problems as the RPM library prints them: "\t%s is needed by %s\n" each.
std::string format_dependency_problems(const std::vector<MissingRequirement>& missing);
// Raises DependencyError with the printed problems when a requirement is
// missing; the text is "Failed dependencies:\n" followed by them.
void check_system_requirements(std::span<Package* const> packages, InstallMethod& method);
