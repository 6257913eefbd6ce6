// The choice of the install method for a run.
#include "linux_install/methods/install_methods.h"

#include "base/command_runner.h"
#include "base/setup_log.h"
#include "linux_install/methods/install_method_rpm.h"
#include "linux_install/methods/install_method_rpmlib.h"

std::unique_ptr<InstallMethod> choose_install_method(bool no_rpm) {
  // An rpm tool that cannot even find sed has no usable database: its
  // answers about installed capabilities would be worthless.
  if (no_rpm || run_shell_command("rpm --version") != 0 || run_shell_command("rpm -q sed") != 0)
    return std::make_unique<InstallMethodRPMLib>();
  return std::make_unique<InstallMethodRPM>();
}

std::unique_ptr<InstallMethod> choose_install_method(bool no_rpm, const std::string& recorded) {
  if (recorded == "rpm" || recorded == "rpmlib") {
    log_info("The product's packages were installed with the %s: it is used again",
             recorded == "rpm" ? "rpm tool" : "RPM library");
    if (recorded == "rpm") return std::make_unique<InstallMethodRPM>();
    return std::make_unique<InstallMethodRPMLib>();
  }
  if (!recorded.empty()) log_warning("Unknown install method \"%s\" recorded: ignored", recorded.c_str());
  return choose_install_method(no_rpm);
}
