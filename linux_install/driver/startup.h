// The start of a run: finding out where the program runs from, making the
// helper libraries available, and reading the command line.
#pragma once

// Probes for "install.xml", loads the helper libraries (payload mode) or
// names the installed helper library, sets program_path / program_name and
// parses the command line. --version prints the version and raises
// ExitError(0); a command-line error raises ExitError(1).
void setup_start(int argc, char** argv);

// True when the probe found the installer description (the program runs from
// the distribution file), false for an installed copy. Valid after
// setup_start.
bool started_from_payload();
