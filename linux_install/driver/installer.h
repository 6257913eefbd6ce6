// The setup session: everything one run knows about the product (the
// description model's InstallerSession) and the two long procedures, the
// install run and the uninstall run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "linux_install/model/installer_session.h"

class DependencyError;

class Installer {
 public:
  // Loads the installer or uninstall description with the install method
  // chosen for `no_rpm`.
  Installer(bool no_rpm, bool uninstall);
  // The same with a given method (tests).
  Installer(bool no_rpm, bool uninstall, std::unique_ptr<InstallMethod> method);
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // Component choice, dependencies, uninstaller files, packages, registry,
  // uninstall description, kernel module, services.
  void install_run();
  // Safe Partition offer, confirmation (ExitError(0) when declined), package
  // removal, files, registry values and, for the last product of the brand,
  // the brand's directories.
  void uninstall_run();

  // Text of the product information (empty when absent).
  std::u16string product_info(int id) const { return session_.product_info.get(id); }
  bool uninstall_mode() const { return session_.uninstall; }
  bool no_rpm() const { return session_.no_rpm; }
  InstallerSession& session() { return session_; }
  const InstallerSession& session() const { return session_; }
  InstallTransaction& transaction() { return *session_.transaction; }

  // Install run steps, public for tests.
  void choose_components();
  void check_dependencies();

 private:
  void install_packages();
  void install_module();
  // After a complete removal: the product's uninstall directory and product
  // directory, when they are empty.
  void remove_uninstall_directory();

  InstallerSession session_;
};

// The process-wide session: reused when it was made with the same flags (the
// uninstall mode as it stands now), otherwise replaced by a new one.
Installer& get_installer(bool no_rpm, bool uninstall);
// The process-wide session, or null before get_installer made one (or when
// making it failed).
Installer* existing_installer();
// Destroys the process-wide session (tests).
void reset_installer_for_tests();

// The ids of a --id comma list, in order, empty pieces left out.
std::vector<std::string> split_component_ids(const std::string& list);

// How a dependency conflict found before the first package is handled: the
// problems go to the log through a report file; unattended the text is
// printed and the run stops with ExitError(1) unless --nodeps; interactive
// the conflict dialog decides.
void handle_dependency_conflict(const DependencyError& conflict);

// The shell commands that remove the brand's directories once no product of
// the brand is left: "rm -rf " + each of HOME/.BRAND, /etc/BRAND,
// /usr/lib/BRAND, /var/lib/BRAND, quoted for the shell. None for an empty
// brand or a brand that is not one plain directory name; the home one is
// left out when HOME is empty or not absolute.
std::vector<std::string> brand_cleanup_commands(const std::string& home, const std::string& brand);
