#include "linux_install/run.h"

#include "linux_install/startup.h"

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


// One run of the setup program: the fixed sequence of steps after the log
// is open. Its members are the run's local objects; they are released on
// every way out of the run, before a handler reports the error.
class Run {
 public:
  Run(int argc, char** argv) : argc_(argc), argv_(argv) {}

  int steps() {
    // Steps 2 to 6: probe for "install.xml", make the helper libraries
    // available, program path and name, command line (--version ends here).
    setup_start(argc_, argv_);
    return remaining_steps();
  }

 private:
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
