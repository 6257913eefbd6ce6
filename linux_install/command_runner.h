// Child commands, run through "/bin/bash" "-c". The child gets a clear signal
// mask, /dev/null on each of 0, 1, 2 that is not a pipe, no descriptor above
// 2, and loses NORVANE_ERROR_REPORT_FILE (and LD_LIBRARY_PATH for output
// readers).
#pragma once

#include <cstdio>
#include <string>

// Exit status 0..255, or -1 when the command could not start or was killed.
int run_shell_command(const std::string& command);
// Standard output on a pipe; null when the command could not start.
FILE* open_command_output(const std::string& command);
// Closes the stream, waits for its child and returns its status as above.
int close_command_output(FILE* stream);
// Full path of an executable of that name, or empty. Cached per name.
std::string find_in_path(const std::string& name);

// Quotes a text for the shell so that it stays one literal word.
std::string shell_quote(const std::string& text);
