// The start of a run: finding out where the program runs from, making the
// helper libraries available, and reading the command line.
#pragma once

// Probes for "install.xml", removes the copy directories that killed runs
// left, loads the helper libraries (payload mode) or names the installed
// helper library, sets program_path / program_name and parses the command
// line. --version prints the version and raises ExitError(0); --check prints
// the verdict on every payload member and raises ExitError(0) when all are
// intact, ExitError(1) otherwise; a command-line error raises ExitError(1).
void setup_start(int argc, char** argv);

// The --check output: one line per member ("NAME: OK" or "NAME: damaged:
// PROBLEM") and a verdict line on standard output. Returns the exit status.
int print_payload_check();

// Makes HOME, for the run and every command it starts, the home directory
// of common/trusted_path.h (trusted_home): a HOME that names another user's
// directory (sudo -E, su -m) or none that can be used is replaced by the
// passwd entry's home, or removed when that cannot be used either; the log
// says so.
void adopt_trusted_home();

// True when the probe found the installer description (the program runs from
// the distribution file), false for an installed copy. Valid after
// setup_start.
bool started_from_payload();
