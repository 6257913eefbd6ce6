// The setup session: everything one run knows about the product (the
// description model's InstallerSession) and the two long procedures, the
// install run and the uninstall run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux_install/driver/options.h"
#include "linux_install/model/installer_session.h"
#include "linux_install/system/distribution.h"
#include "linux_install/system/install_result.h"
#include "linux_install/system/system_dialogs.h"
#include "ui/dialogs.h"

class DependencyError;

// What a session takes from the run that owns it (and outlives it).
struct SessionContext {
  const Options& options;
  SystemFacts& facts;
  SystemDialogs& dialogs;
  int program_image;  // a descriptor of the running program, copied as the uninstaller
};

class Installer {
 public:
  // Loads the installer or uninstall description with the install method
  // chosen for `no_rpm`.
  Installer(const SessionContext& context, bool no_rpm, bool uninstall);
  // The same with a given method (tests).
  Installer(const SessionContext& context, bool no_rpm, bool uninstall, std::unique_ptr<InstallMethod> method);
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // Component choice, dependencies, uninstaller files, packages, registry,
  // uninstall description, kernel module, services. What the last steps
  // achieved, or nothing when the user cancelled the component page.
  [[nodiscard]] std::optional<InstallOutcome> install_run();
  // Safe Partition offer, confirmation, package removal, files, registry
  // values and, for the last product of the brand, the brand's directories.
  // False when the user did not confirm the removal.
  [[nodiscard]] bool uninstall_run();

  // Text of the product information (empty when absent).
  std::u16string product_info(int id) const { return session_.product_info.get(id); }
  bool uninstall_mode() const { return session_.uninstall; }
  bool no_rpm() const { return session_.no_rpm; }
  InstallerSession& session() { return session_; }
  const InstallerSession& session() const { return session_; }
  InstallTransaction& transaction() { return *session_.transaction; }

  // Install run steps, public for tests. False: the user cancelled.
  [[nodiscard]] bool choose_components();
  void check_dependencies();

 private:
  void install_packages();
  [[nodiscard]] InstallResult install_module();
  // After a complete removal: the product's uninstall directory and product
  // directory, when they are empty.
  void remove_uninstall_directory();

  SessionContext context_;
  InstallerSession session_;
};

// How a dependency conflict found before the first package is handled: the
// problems go to the log through a report file; unattended the text is
// printed and the run stops with ExitError(1) unless `no_deps` (--nodeps);
// interactive the conflict dialog decides.
void handle_dependency_conflict(const DependencyError& conflict, bool no_deps);

// What the final summary reports of an installation's outcome: the steps
// that failed (agent service, module build, module load), then the warnings
// (a packet filter found once the agent ran; the management service's
// restart, where its flag meets the result's bits).
SummaryProblems summary_problems(const InstallOutcome& outcome);

// The shell commands that remove the brand's directories once no product of
// the brand is left: "rm -rf " + each of HOME/.BRAND, /etc/BRAND,
// /usr/lib/BRAND, /var/lib/BRAND, quoted for the shell. None for an empty
// brand or a brand that is not one plain directory name; the home one is
// left out when HOME is empty or not absolute.
std::vector<std::string> brand_cleanup_commands(const std::string& home, const std::string& brand);
