#include "linux_install/run.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "common/error.h"
#include "linux_install/errors.h"
#include "linux_install/reports.h"
#include "linux_install/setup_log.h"
#include "linux_install/setup_state.h"

namespace {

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

// argv[0] made absolute: as given when it names a path, otherwise looked up
// in PATH the way the shell found it; unchanged when it cannot be resolved.
std::string resolve_program_path(const char* argv0) {
  if (!argv0 || !*argv0) return {};
  std::string candidate = argv0;
  if (!std::strchr(argv0, '/')) {
    candidate.clear();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t colon = dirs.find(':', start);
      if (colon == std::string::npos) colon = dirs.size();
      std::string dir = dirs.substr(start, colon - start);
      std::string full = (dir.empty() ? std::string(".") : dir) + "/" + argv0;
      if (access(full.c_str(), X_OK) == 0) {
        candidate = full;
        break;
      }
      start = colon + 1;
    }
    if (candidate.empty()) return argv0;
  }
  char resolved[PATH_MAX];
  if (!realpath(candidate.c_str(), resolved)) return argv0;
  return resolved;
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One run of the setup program: the fixed sequence of steps after the log
// is open. Its members are the run's local objects; they are released on
// every way out of the run, before a handler reports the error.
class Run {
 public:
  Run(int argc, char** argv) : argc_(argc), argv_(argv) {}

  int steps() {
    // Steps 2 and 3 (probe for "install.xml", make the helper libraries
    // available) come here once the payload access and the library loader
    // exist; the probe result becomes a member of this class.
    remember_program();
    parse_command_line();
    if (setup_state().show_version) return print_version();
    return remaining_steps();
  }

 private:
  // Steps 4 and 5.
  void remember_program() {
    argv0_ = argc_ > 0 && argv_[0] ? argv_[0] : "";
    SetupState& state = setup_state();
    state.program_path = resolve_program_path(argv0_);
    state.program_name = base_name(state.program_path.empty() ? argv0_ : state.program_path);
  }

  // Step 6. Until the option parser lands this recognises "--version" only;
  // every other argument is left for it.
  void parse_command_line() {
    for (int i = 1; i < argc_; ++i) {
      if (argv_[i] && std::strcmp(argv_[i], "--version") == 0) setup_state().show_version = 1;
    }
  }

  int print_version() {
    std::printf("%i.%i.%i\n", SetupState::version_major, SetupState::version_minor, SetupState::version_build);
    return 0;
  }

  // Steps 7 to 19 (screen, root check, older generation, session, welcome,
  // licence, kernel check, installation, summary, default configuration).
  // Their subsystems are not part of this build yet, so the run stops here
  // with an error rather than pretend to have installed anything.
  int remaining_steps() {
    FatalError error;
    format_error(error, "%s", "This build of the setup program cannot install: its installation steps are not built.");
    throw error;
  }

  int argc_;
  char** argv_;
  const char* argv0_ = "";
};

}  // namespace

int run_with_handlers(const std::function<int()>& body) {
  try {
    return body();
  } catch (const FatalError& e) {  // also InternalError and NoResourceError
    return report_failure(e.text(), "Fatal error");
  } catch (const TransactionError& e) {
    if (!e.report) return report_failure(e.text(), "Unknown error");
    try {
      show_transaction_report(e.report.get());
    } catch (...) {
      std::fputs("Package transaction failed\n", stderr);
    }
    return 1;
  } catch (const ExitError& e) {
    return e.status;
  } catch (const Error& e) {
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
    return report_failure(description.c_str(), "Unknown error");
  } catch (const std::bad_alloc&) {
    log_text(0, "Out of memory");
    return report_failure("Out of memory", nullptr);
  } catch (const std::exception& e) {
    char text[1024];
    std::snprintf(text, sizeof text, "Unexpected error: %s", e.what());
    log_text(0, text);
    return report_failure(text, nullptr);
  } catch (...) {
    log_text(0, "Unexpected error");
    return report_failure("Unexpected error", nullptr);
  }
}

int run_setup(int argc, char** argv) {
  // Step 1. The framework's services (file-system root, registry mounts,
  // resource document) initialise themselves once on first use. The log is
  // best effort: without it the run goes on.
  open_setup_log(kSetupLogPath);
  return run_with_handlers([&] { return Run(argc, argv).steps(); });
}
