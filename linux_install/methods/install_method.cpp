// The choice of the install method for a run.
#include "linux_install/methods/install_methods.h"

#include "base/command_runner.h"
#include "base/setup_log.h"
#include "linux_install/methods/install_method_rpm.h"
#include "linux_install/methods/install_method_rpmlib.h"
#include "linux_install/system/distribution.h"

namespace {

std::unique_ptr<InstallMethod> tool_method(SystemFacts& facts) { return std::make_unique<InstallMethodRPM>(&facts); }

std::unique_ptr<InstallMethod> library_method(SystemFacts& facts) {
  return std::make_unique<InstallMethodRPMLib>(&facts);
}

}  // namespace

std::unique_ptr<InstallMethod> choose_install_method(bool no_rpm, SystemFacts& facts) {
  // An rpm tool that cannot even find sed has no usable database: its
  // answers about installed capabilities would be worthless.
  if (no_rpm || run_shell_command("rpm --version") != 0 || run_shell_command("rpm -q sed") != 0)
    return library_method(facts);
  return tool_method(facts);
}

std::unique_ptr<InstallMethod> choose_install_method(bool no_rpm, const std::string& recorded, SystemFacts& facts) {
  if (recorded == "rpm" || recorded == "rpmlib") {
    log_info("The product's packages were installed with the %s: it is used again",
             recorded == "rpm" ? "rpm tool" : "RPM library");
    if (recorded == "rpm") return tool_method(facts);
    return library_method(facts);
  }
  if (!recorded.empty()) log_warning("Unknown install method \"%s\" recorded: ignored", recorded.c_str());
  return choose_install_method(no_rpm, facts);
}
