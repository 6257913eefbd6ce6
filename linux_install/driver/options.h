// The command line: popt options that land in SetupState.
#pragma once

// Fills SetupState from the command line, or ends the run: an unknown option,
// a missing argument or a stray word prints an error line on standard error
// and the usage on standard output, then raises ExitError(1).
void parse_options(int argc, char** argv);
