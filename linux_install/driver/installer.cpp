#include "linux_install/driver/installer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "common/atomic_file.h"
#include "common/file_names.h"
#include "common/file_object.h"
#include "common/handles.h"
#include "common/trusted_path.h"
#include "common/ustring.h"
#include "base/command_runner.h"
#include "base/errors.h"
#include "base/product_names.h"
#include "base/reports.h"
#include "base/setup_log.h"
#include "base/stop_point.h"
#include "linux_install/driver/component_sets.h"
#include "linux_install/methods/install_methods.h"
#include "linux_install/methods/report_file.h"
#include "linux_install/model/dependency_check.h"
#include "linux_install/model/description.h"
#include "linux_install/model/registry_entry.h"
#include "linux_install/model/uninstaller_registration.h"
#include "linux_install/system/distribution.h"
#include "linux_install/system/kernel_module.h"
#include "linux_install/system/services.h"
#include "linux_install/system/uninstaller_files.h"
#include "payload/payload.h"
#include "resources/catalogue.h"
#include "ui/dialogs.h"
#include "ui/progress.h"

namespace {

// A catalogue text for the log: its English form without the line end the
// log writer adds itself.
void log_catalogue_line(int level, Msg message) {
  std::string text = english_text(message);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  log_text(level, text);
}

// The package progress window, closed on every way out of the package work.
class PackageWindow {
 public:
  PackageWindow(InstallTransaction& transaction) : transaction_(transaction) {
    std::string title = fitted_message_text(Msg::kPackageProgressTitle, -2);
    open_package_progress(&progress_, title.c_str(), transaction.total_size());
    open_ = true;
    transaction_.progress = &progress_;
  }
  ~PackageWindow() { close(); }
  PackageWindow(const PackageWindow&) = delete;
  PackageWindow& operator=(const PackageWindow&) = delete;

  void close() {
    transaction_.progress = nullptr;
    if (!open_) return;
    open_ = false;
    close_package_progress(&progress_);
  }

 private:
  InstallTransaction& transaction_;
  PackageProgress progress_;
  bool open_ = false;
};

std::string common_app_data_folder() {
  std::optional<std::u16string> path = Common::file_system_root().special_folder(Common::kCommonAppDataFolder);
  if (!path) return "/var/lib";
  return Common::narrow(*path);
}

// A plain directory name: no separator, not "." or "..".
bool plain_name(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

Installer::Installer(const SessionContext& context, bool no_rpm, bool uninstall) : context_(context) {
  session_.versions = context_.facts.versions();
  session_.no_rpm = no_rpm;
  session_.uninstall = uninstall;
  load_description(session_, context_.facts);
}

Installer::Installer(const SessionContext& context, bool no_rpm, bool uninstall,
                     std::unique_ptr<InstallMethod> method)
    : context_(context) {
  session_.versions = context_.facts.versions();
  session_.no_rpm = no_rpm;
  session_.uninstall = uninstall;
  load_description(session_, std::move(method));
}

bool Installer::choose_components() {
  PackageSetList& sets = *session_.sets;
  InstallTransaction& transaction = *session_.transaction;
  if (!context_.options.unattended) {
    if (sets.size() == 1) {
      transaction.add_set(sets[0]);
      return true;
    }
    return ComponentPage(session_).run() == 0;
  }
  const std::vector<std::string>& ids = context_.options.component_ids;
  if (ids.empty()) {
    raise_fatal("Component ids not specified");
  }
  // Every id is checked before any set is added. An id given twice adds its
  // set twice, as the description model expects: its packages are installed
  // once, its registry values gain a reference each time.
  std::vector<PackageSet*> chosen;
  for (const std::string& id : ids) {
    PackageSet* set = sets.find_set(id);
    if (!set) {
      raise_fatal("Unknown component id specified: %s", id.c_str());
    }
    chosen.push_back(set);
  }
  for (PackageSet* set : chosen) transaction.add_set(*set);
  return true;
}

void handle_dependency_conflict(const DependencyError& conflict, bool no_deps) {
  // The printed problem set is kept in an anonymous report file, from which
  // the log gets it.
  try {
    ReportFile report = create_report_file();
    std::fwrite(conflict.problems.data(), 1, conflict.problems.size(), report.get());
    std::fflush(report.get());
    log_file_copy(report.get());
  } catch (const FatalError&) {
    // Without a report file the dialog still shows the problems.
  }
  if (ask_dependency_conflict(conflict.problems, no_deps) != 0) {
    std::string problems;
    // C libraries before glibc 2.22 refuse a stream over an empty buffer: an
    // empty text is read as such, not through fmemopen.
    if (!conflict.problems.empty()) {
      Common::unique_file stream(
          ::fmemopen(const_cast<char*>(conflict.problems.data()), conflict.problems.size(), "r"));
      if (stream) problems = read_report_text(stream.get());
    }
    while (!problems.empty() && (problems.back() == '\n' || problems.back() == ' ')) problems.pop_back();
    const char* title = english_text(Msg::kDependencyConflictTitle);
    throw ExitError(1, std::string(title && *title ? title : "Dependency conflict") + ": " + problems);
  }
}

void Installer::check_dependencies() {
  InstallTransaction& transaction = *session_.transaction;
  transaction.check_dependencies();
  if (transaction.uninstall) return;
  try {
    std::vector<Package*>& packages = transaction.packages.packages();
    check_system_requirements(std::span<Package* const>(packages.data(), packages.size()), *session_.method);
  } catch (const DependencyError& conflict) {
    handle_dependency_conflict(conflict, context_.options.no_deps);
    // Accepted: the packages go in without these, and installing each
    // package must not stop at the very requirement the user let pass.
    transaction.accepted_requirements.insert(conflict.requirements.begin(), conflict.requirements.end());
  }
}

void Installer::install_packages() {
  InstallTransaction& transaction = *session_.transaction;
  try {
    PackageWindow window(transaction);
    transaction.run_install();
    window.close();
  } catch (const TransactionError& failure) {
    std::string reason;
    if (failure.report) {
      show_transaction_report(failure.report.get());
      reason = read_report_text(failure.report.get());
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    } else {
      show_error("%s", failure.text() ? failure.text() : "Package transaction failed");
      reason = failure.english_text() ? failure.english_text() : "Package transaction failed";
    }
    throw ExitError(1, reason);
  }
}

InstallResult Installer::install_module() {
  // Without a module package both module steps count as done.
  InstallResult result = InstallStep::module_built | InstallStep::module_loaded;
  Package* module_package = session_.transaction->find_module_package();
  if (!module_package) return result;
  std::string module = module_package->name() == product::kModulePackage26 ? product::kModule26 : product::kModule;
  InstallResult built = install_kernel_module(module, Common::narrow(module_package->version()), context_.facts,
                                              context_.dialogs);
  result.set(InstallStep::module_built, built.has(InstallStep::module_built));
  // Best effort: a module that depmod could not index fails the modprobe
  // check below.
  (void)run_shell_command("depmod -a");
  // modprobe answers 1 when it cannot find the module; a modprobe that is
  // missing (127), cannot start (-1) or fails otherwise cannot load it
  // either, and the summary must not claim a loaded module.
  if (run_shell_command("modprobe -n " + module + " > /dev/null 2>&1") != 0) {
    result.set(InstallStep::module_loaded, false);
    log_catalogue_line(0, Msg::kSummaryModuleNotLoaded);
  }
  return result;
}

std::optional<InstallOutcome> Installer::install_run() {
  session_.transaction->placeholders.define("[CommonAppDataFolder]", common_app_data_folder());
  if (!choose_components()) return std::nullopt;
  check_dependencies();
  register_uninstaller_files(session_, context_.program_image);
  stop_point("stop services");
  stop_services();
  install_packages();
  // Best effort: where the autoinstaller service is missing there is nothing
  // to switch off.
  if (context_.facts.flag(LV_BROKEN_AUTOINSTALL)) {
    stop_point("switch off the DKMS autoinstaller");
    (void)run_shell_command("/sbin/chkconfig dkms_autoinstaller off >/dev/null 2>&1");
  }
  stop_point("kernel module");
  InstallResult module = install_module();
  stop_point("start services");
  InstallOutcome outcome = start_services(context_.facts);
  outcome.steps.set(InstallStep::module_built, module.has(InstallStep::module_built));
  outcome.steps.set(InstallStep::module_loaded, module.has(InstallStep::module_loaded));
  stop_point("installation done");
  return outcome;
}

SummaryProblems summary_problems(const InstallOutcome& outcome) {
  const InstallResult steps = outcome.steps;
  SummaryProblems problems;
  if (!steps.has(InstallStep::agent_started)) problems.failed_steps.push_back(Msg::kSummaryAgentNotStarted);
  if (!steps.has(InstallStep::module_built)) problems.failed_steps.push_back(Msg::kSummaryModuleNotBuilt);
  if (!steps.has(InstallStep::module_loaded)) problems.failed_steps.push_back(Msg::kSummaryModuleNotLoaded);
  if (steps.has(InstallStep::agent_started) && outcome.firewall_detected) problems.warnings.push_back(Msg::kSummaryFirewallWarning);
  // The flag is tested against the bits as a byte: the service's warning
  // stands only where it meets a step that went well.
  if ((steps.bits() & outcome.mms_restart_failed) != 0) problems.warnings.push_back(Msg::kSummaryServiceRestartWarning);
  return problems;
}

std::vector<std::string> brand_cleanup_commands(const std::string& home, const std::string& brand) {
  std::vector<std::string> commands;
  if (!plain_name(brand)) return commands;
  std::vector<std::string> paths;
  if (!home.empty() && home[0] == '/') paths.push_back(home + "/." + brand);
  for (const char* parent : {"/etc/", "/usr/lib/", "/var/lib/"}) paths.push_back(parent + brand);
  for (const std::string& path : paths) {
    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    if (!normal.is_absolute() || normal == normal.root_path()) continue;
    commands.push_back("rm -rf " + shell_quote(path));
  }
  return commands;
}

namespace {

// The items of the message that names what is left, joined with ", ".
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

}  // namespace

void Installer::remove_uninstall_directory() {
  std::u16string product = session_.product_info.get(PI_PRODUCT_SHORT);
  if (!plain_name(Common::to_utf8(product))) return;
  const std::optional<std::string> bytes = Common::file_name_to_bytes(uninstall_directory(session_.product_info));
  if (!bytes) return;
  const std::string& directory = *bytes;
  // An installation stopped before its description was complete leaves the
  // directory (and at most a temporary description) without anything that
  // lists it. (The product counts as installed only while its description
  // is there, so what stays here does not keep the brand's directories.)
  (void)Common::remove_abandoned_temporaries(directory, "uninstall.xml");
  // Only empty directories go: whatever else is in them stays.
  (void)::rmdir(directory.c_str());
  (void)::rmdir(directory.substr(0, directory.rfind('/')).c_str());
}

bool Installer::uninstall_run() {
  InstallTransaction& transaction = *session_.transaction;
  offer_safe_partition_deletion(context_.dialogs);
  if (!ask_question(message_text(Msg::kUninstallTitle), message_text(Msg::kUninstallQuestion), 1, 0)) return false;
  show_status(50, 7, "%s", message_text(Msg::kUninstalling));
  // The brand's directory in the home directory goes at the end: only in
  // one of this user's that no other user can change, never in whatever
  // HOME the caller brought along.
  const std::string home = Common::trusted_home();
  if (!context_.options.uninstall) {
    // The installed uninstaller stands inside the directory it removes.
    std::string away = home + "/.";
    if (::chdir(away.c_str()) != 0) log_warning("Cannot change the working directory to %s", away.c_str());
    for (size_t i = 0; i < session_.sets->size(); ++i) transaction.add_set((*session_.sets)[i]);
  }
  transaction.check_dependencies();
  if (transaction.packages.find_by_name(std::u16string(product::kAgentPackage))) {
    stop_point("stop services");
    stop_services();
  }
  std::vector<std::string> left = transaction.run_uninstall();
  if (left.empty()) remove_uninstall_directory();
  close_status();
  // The brand's directories go only after everything listed went: with
  // something left, the uninstall description that lists it must stay for
  // the next run.
  if (left.empty() && installed_products().empty()) {
    for (const std::string& command : brand_cleanup_commands(home, resource_text("brand_name"))) {
      stop_point(command.c_str());
      int status = run_shell_command(command);
      if (status != 0) {
        log_error("'%s' failed with status %d", command.c_str(), status);
        left.push_back(command.substr(std::string("rm -rf ").size()));
      }
    }
  }
  stop_point("removal done");
  if (!left.empty()) {
    std::string product = Common::to_utf8(session_.product_info.get(PI_PRODUCT));
    if (product.empty()) product = "The product";
    raise_fatal("%s was not removed completely from your machine. Left behind: %s", product.c_str(),
                joined(left).c_str());
  }
  show_message(message_text(Msg::kUninstallCompleted), message_text(Msg::kOkButton));
  return true;
}
