// The start of a run: finding out where the program runs from, making the
// helper libraries available, and reading the command line.
#pragma once

#include <optional>

#include "linux_install/driver/setup_state.h"

// Probes for "install.xml" (from_payload), removes the copy directories
// that killed runs left, loads the helper libraries (payload mode) or names
// the installed helper library, sets program_path / program_name and parses
// the command line into state.options. Returns the exit status when the
// run ends here: --version prints the version (0); --check prints the
// verdict on every payload member (0 when all are intact, 1 otherwise). A
// command-line error raises ExitError(1).
[[nodiscard]] std::optional<int> setup_start(SetupState& state, int argc, char** argv);

// The --check output: one line per member ("NAME: OK" or "NAME: damaged:
// PROBLEM") and a verdict line on standard output. Returns the exit status.
int print_payload_check(bool from_payload);

// Makes HOME, for the run and every command it starts, the home directory
// of common/trusted_path.h (trusted_home): a HOME that names another user's
// directory (sudo -E, su -m) or none that can be used is replaced by the
// passwd entry's home, or removed when that cannot be used either; the log
// says so.
void adopt_trusted_home();

