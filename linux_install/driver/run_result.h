// The result of one run for the programs that drive the setup program
// (--result-file): a small JSON document that says what the run did, in
// words that do not depend on the terminal's language or code page.
#pragma once

#include <string>

#include "common/error.h"
#include "linux_install/driver/setup_state.h"

class Installer;

struct RunReport {
  int exit_status = 0;
  // What ended a failed run (in English where the catalogue has the text);
  // empty when the run did not fail.
  std::string failure;
  // The install run got to its end: the state's outcome tells what its last
  // steps achieved. Before that it means nothing.
  bool install_finished = false;
};

// The document, one object:
//   product, version, mode ("install" or "uninstall"), components (ids),
//   installed_packages / removed_packages (NAME-VERSION-RELEASE each),
//   exit_status, install_result (agent_started, module_built, module_loaded,
//   firewall_detected, mms_restart_failed; null unless the install run
//   finished), problems (the summary's problem texts in English), error
//   (the failure text, null after a run that did not fail), log (the log
//   file's path, null when the run had none).
// Made from the run's record and its setup session `installer` (null when
// the run ended before it had one; the record's from_payload then tells the
// setup program from the installed uninstaller).
std::string result_document(const RunReport& report, const SetupState& state, const Installer* installer);

// Replaces `path` with `document` in one step (written beside it, synced,
// renamed over it), mode 0644 whatever the umask. A symbolic link planted at
// the name is replaced, never followed.
[[nodiscard]] Common::Error write_result_file(const std::string& path, const std::string& document);

// The argument of --result-file (or --result-file=PATH) on a command line,
// for the case where the option parser stopped at an error before it came
// to it; null when there is none. Words after "--" are not options.
const char* find_result_file_argument(int argc, char** argv);
