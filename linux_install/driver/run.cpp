#include "linux_install/driver/run.h"

#include "linux_install/driver/startup.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/handles.h"
#include "base/command_runner.h"
#include "base/errors.h"
#include "base/product_names.h"
#include "base/reports.h"
#include "base/setup_log.h"
#include "base/stop_point.h"
#include "linux_install/driver/component_list.h"
#include "linux_install/driver/installer.h"
#include "linux_install/driver/run_lock.h"
#include "linux_install/driver/run_result.h"
#include "linux_install/driver/screen_dialogs.h"
#include "linux_install/driver/setup_state.h"
#include "linux_install/system/distribution.h"
#include "linux_install/system/kernel_module.h"
#include "linux_install/system/services.h"
#include "payload/helper_library.h"
#include "payload/payload.h"
#include "payload/payload_check.h"
#include "payload/zip_file.h"
#include "resources/catalogue.h"
#include "resources/catalogue_errors.h"
#include "ui/dialogs.h"

namespace {

// How long a run waits for another run of the product to end.
std::chrono::milliseconds run_lock_wait() {
#ifdef VX_TEST_HOOKS
  // Tests that start two runs at once do not wait half a minute.
  if (const char* wait = std::getenv("VXSETUP_TEST_LOCK_WAIT_MS")) return std::chrono::milliseconds(std::atol(wait));
#endif
  return std::chrono::seconds(30);
}

// Reports a text through show_error and gives the failure status. The text
// is data: it goes through "%s", so a "%" in a file name or a system error
// text prints as it is.
int report_failure(const char* text, const char* fallback) noexcept {
  const char* shown = text && *text ? text : fallback;
  try {
    show_error("%s", shown);
  } catch (...) {
    // The screen form failed (it may allocate): the plain form still tells.
    std::fputs(shown, stderr);
    std::fputc('\n', stderr);
  }
  return 1;
}


// What one run owns: its record, what it finds of the system, the dialogs
// the system steps talk through and the setup session. It lives until the
// run's result is written, after the handlers have reported any failure.
struct RunSession {
  SetupState state;
  SystemFacts facts;
  ScreenSystemDialogs dialogs;
  std::unique_ptr<Installer> installer;
  // Held from the root check to the run's end (its result written).
  std::unique_ptr<RunLock> lock;
  // The install run got to its end: state.outcome tells what its last
  // steps achieved.
  bool install_finished = false;
};

// One run of the setup program: the fixed sequence of steps after the log
// is open.
class Run {
 public:
  Run(RunSession& session, int argc, char** argv) : session_(session), state_(session.state), argc_(argc), argv_(argv) {}

  int steps() {
    // Steps 2 to 6: probe for "install.xml", make the helper libraries
    // available, program path and name, command line (--version and --check
    // end here).
    if (std::optional<int> status = setup_start(state_, argc_, argv_)) return *status;
    return remaining_steps();
  }

 private:
  // Steps 7 to 19: screen, root check, older generation, session, welcome,
  // licence, kernel check, installation, summary, default configuration.
  int remaining_steps() {
    const Options& options = state_.options;
    SystemFacts& facts = session_.facts;
    // A question about the product, not a run: no root, no screen.
    if (options.list_components) return print_component_list(state_.from_payload, facts.versions());
    if (options.debug) setup_log().level = 3;
    if (options.unattended) {
      log_info("Unattended install mode.\n");
      check_root();
    } else {
      // The root check comes after the screen, so it shows in a dialog.
      screen_start([&facts] { return facts.flag(LV_TUNE_CJK_TERMINAL); });
      check_root();
    }
    // Everything after this changes the system: one run of the product at a
    // time.
    session_.lock = std::make_unique<RunLock>(
        run_lock_path(resource_text("brand_name"), resource_text("product_short_name")), run_lock_wait());

    verify_payload();
    if (!remove_older_generation()) return 0;  // the user kept the older product

    if (facts.flag(LV_FORCE_CPIO)) {
      log_info("Force non-RPM installer.\n");
      state_.no_rpm = true;
    }

    show_status(50, 5, "%s", message_text(Msg::kInitializing));
    SessionContext context{options, facts, session_.dialogs, state_.program_image.get()};
    session_.installer = std::make_unique<Installer>(context, state_.no_rpm, options.uninstall);
    Installer& installer = *session_.installer;
    close_status();

    if (installer.uninstall_mode()) {
      installer.transaction().order_for_removal();
      (void)installer.uninstall_run();  // declined or done: status 0 either way
      return 0;
    }

    if (!options.unattended && !ask_question(message_text(Msg::kWelcomeTitle), message_text(Msg::kWelcomeText), 1, 0))
      return 0;
    if (!accept_licence()) return 0;

    facts.check_kernel_version();
    std::optional<InstallOutcome> outcome = installer.install_run();
    if (!outcome) return 0;  // the user cancelled the component page
    state_.outcome = *outcome;
    session_.install_finished = true;
    warn_lvm_module(facts, session_.dialogs);
    show_summary(summary_problems(state_.outcome));
    write_default_configuration();
    screen_stop();
    return 0;
  }

  static void check_root() {
    if (::getuid() == 0) return;
    raise_catalogue_error(Msg::kRunAsRootRequired);
  }

  // Every member read to its end and every package's digests checked before
  // anything on the system changes: a damaged setup program must not get
  // half-way (an older generation removed, some packages in) before it
  // fails. A removal needs only the names of the packages, and must work
  // whenever it can.
  void verify_payload() const {
    if (!state_.from_payload || state_.options.uninstall) return;
    Common::zip_file* archive = payload_archive();
    if (!archive) return;
    std::string damaged = damaged_members(check_archive(*archive));
    if (damaged.empty()) return;
    raise_fatal("The setup program is damaged and was stopped before it changed anything: %s", damaged.c_str());
  }

  // An installed product of the older generation goes before anything is
  // installed; unattended runs leave that to the administrator. False when
  // the user chose to keep it (the run then ends).
  bool remove_older_generation() {
    std::string uninstaller = find_older_generation();
    if (uninstaller.empty()) return true;
    if (state_.options.unattended) raise_catalogue_error(Msg::kPreviousVersionInstalled);
    if (!ask_replace_previous()) return false;

    stop_services();
    ::sleep(2);
    for (pid_t pid : agent_processes()) ::kill(pid, SIGTERM);
    ::sleep(2);
    for (pid_t pid : agent_processes()) ::kill(pid, SIGKILL);

    const SystemFacts& facts = session_.facts;
    using product::kModule, product::kModule26;
    bool unloaded = unload_module(facts, kModule, SIGTERM) || unload_module(facts, kModule, SIGKILL) ||
                    unload_module(facts, kModule26, SIGTERM) || unload_module(facts, kModule26, SIGKILL);
    if (!unloaded) raise_catalogue_error(Msg::kModuleUnloadFailed);

    show_status(50, 7, "%s", message_text(Msg::kRemovingPreviousVersion));
    // The path comes from a directory listing: quoted, it stays one word.
    int status = run_shell_command(shell_quote(uninstaller) + " -a");
    close_status();
    if (status != 0) raise_catalogue_error(Msg::kPreviousVersionRemovalFailed);
    return true;
  }

  // The processes whose executable is the product's agent program.
  static std::vector<pid_t> agent_processes() {
    std::vector<pid_t> found;
    Common::unique_dir proc(::opendir("/proc"));
    if (!proc) return found;
    while (dirent* entry = ::readdir(proc.get())) {
      const char* name = entry->d_name;
      if (!*name || std::strspn(name, "0123456789") != std::strlen(name)) continue;
      std::string link = std::string("/proc/") + name + "/exe";
      char target[PATH_MAX];
      ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      if (std::string(target, static_cast<size_t>(length)) != product::kAgentProgram) continue;
      long pid = std::strtol(name, nullptr, 10);
      if (pid > 0 && pid != ::getpid()) found.push_back(static_cast<pid_t>(pid));
    }
    return found;
  }

  // False when the user declined the licence.
  static bool accept_licence() {
    LicenceRead licence = read_licence_text();
    if (licence.text) return ask_licence(message_text(Msg::kLicenceTitle), licence.text->c_str()) != 0;
    if (licence.found)
      log_warning("EULA text extraction from resources finished with error.\n");
    else
      log_info("There is no EULA text in resources.\n");
    return true;
  }

  // ".default_config" in the brand's directory under /var/lib, from the
  // language's configuration for this distribution or the language's own.
  void write_default_configuration() {
    std::string brand = resource_text("brand_name");
    std::string language = resource_text("vxsetup_language");
    if (brand.empty() || brand.find('/') != std::string::npos || brand == "." || brand == "..") return;
    std::string directory = "/var/lib/" + brand;
    struct stat info;
    if (::stat("/var/lib", &info) != 0 || !S_ISDIR(info.st_mode)) return;
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    std::vector<std::string> members;
    if (const char* distribution = session_.facts.distribution_name(); distribution && *distribution)
      members.push_back("gui_config." + language + "." + distribution);
    members.push_back("gui_config." + language);
    for (const std::string& member : members) {
      try {
        extract_to_directory(directory, member.c_str(), ".default_config");
        return;
      } catch (const NoResourceError&) {
        // Not in this payload: the next name, or no configuration at all.
      }
    }
  }

  RunSession& session_;
  SetupState& state_;
  int argc_;
  char** argv_;
};

// Names (never values: a secret may be among them) of the variables the
// program did not take over from its caller's environment.
void log_dropped_environment(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty()) return;
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  log_warning("Ignored from the environment: %s", list.c_str());
}

// The directory the run started in: a relative --result-file names a file
// there, even after the uninstall run has left it.
std::string start_directory() {
  char buffer[PATH_MAX];
  if (!::getcwd(buffer, sizeof buffer)) return {};
  return buffer;
}

// Writes the result file when the command line asked for one. A result that
// cannot be written fails the run: its caller would otherwise take the
// missing file for a run that never ended.
int finish_run(const RunReport& report, const RunSession& session, const std::string& directory, int argc,
               char** argv) {
  const char* asked = session.state.options.result_file ? session.state.options.result_file->c_str() : nullptr;
  if (!asked) asked = find_result_file_argument(argc, argv);
  if (!asked) return report.exit_status;
  std::string path = asked;
  if (!path.empty() && path[0] != '/' && !directory.empty()) path = directory + "/" + path;
  std::string reason;
  try {
    Common::Error written = Common::Error(Common::FE_INVALID_ARGUMENT, u"no file name given");
    if (!path.empty())
      written = write_result_file(path, result_document(report, session.state, session.installer.get()));
    if (!written.failed()) return report.exit_status;
    reason = written.description();
  } catch (const std::exception& e) {
    reason = e.what();
  }
  std::string text = "Cannot write the result file " + path + ": " + reason;
  log_text(0, text);
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int run_with_handlers(const std::function<int()>& body, std::string* failure) {
  // The words a caller of the program gets for the failure (in English where
  // the error has them): the run's result file carries them.
  auto note = [failure](const char* text, const char* fallback) {
    if (!failure) return;
    try {
      *failure = text && *text ? text : fallback;
    } catch (...) {
    }
  };
  try {
    return body();
  } catch (const FatalError& e) {  // also InternalError and NoResourceError
    note(e.english_text(), "Fatal error");
    return report_failure(e.text(), "Fatal error");
  } catch (const TransactionError& e) {
    if (!e.report) {
      note(e.english_text(), "Unknown error");
      return report_failure(e.text(), "Unknown error");
    }
    try {
      show_transaction_report(e.report.get());
      note(read_report_text(e.report.get()).c_str(), "Package transaction failed");
    } catch (...) {
      std::fputs("Package transaction failed\n", stderr);
      note(nullptr, "Package transaction failed");
    }
    return 1;
  } catch (const ExitError& e) {
    note(e.reason.c_str(), "");
    return e.status;
  } catch (const Error& e) {
    note(e.english_text(), "Unknown error");
    return report_failure(e.text(), "Unknown error");
  } catch (const Common::Error& e) {
    // A framework failure is a failed run like any other: status 1. It was
    // not logged when it was made, so the log gets it here.
    std::string description;
    try {
      description = e.description();
      log_text(0, description);
    } catch (...) {
    }
    note(description.c_str(), "Unknown error");
    return report_failure(description.c_str(), "Unknown error");
  } catch (const std::bad_alloc&) {
    log_text(0, "Out of memory");
    note(nullptr, "Out of memory");
    return report_failure("Out of memory", nullptr);
  } catch (const std::exception& e) {
    char text[1024];
    std::snprintf(text, sizeof text, "Unexpected error: %s", e.what());
    log_text(0, text);
    note(text, nullptr);
    return report_failure(text, nullptr);
  } catch (...) {
    log_text(0, "Unexpected error");
    note(nullptr, "Unexpected error");
    return report_failure("Unexpected error", nullptr);
  }
}

int run_setup(int argc, char** argv) {
  std::string directory = start_directory();
  // Step 1. The framework's services (file-system root, registry mounts,
  // resource document) initialise themselves once on first use. What the
  // run creates is no more open than 0755 / 0644 whatever mask the caller
  // had, and nothing of the caller's environment that would steer a shell
  // or the loader reaches the commands the run starts. The log is best
  // effort: without it the run goes on.
  ::umask(022);
  // The program's start-up cut the environment before anything read it (a
  // test program calls this first): what it dropped goes to the log, by
  // name only.
  std::vector<std::string> dropped = restrict_process_environment();
  dropped.insert(dropped.end(), dropped_at_start().begin(), dropped_at_start().end());
  (void)open_setup_log(kSetupLogPath);
  log_dropped_environment(dropped);
  log_payload_notes();
  adopt_trusted_home();
  init_stop_points();
  RunSession session;
  RunReport report;
  report.exit_status = run_with_handlers([&] { return Run(session, argc, argv).steps(); }, &report.failure);
  report.install_finished = session.install_finished;
  // The report's words belong to a failed run only.
  if (report.exit_status == 0) report.failure.clear();
  return finish_run(report, session, directory, argc, argv);
}
