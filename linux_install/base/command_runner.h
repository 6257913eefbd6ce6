// Child commands, run through "/bin/bash" "-c". The child gets a clear signal
// mask, /dev/null on each of 0, 1, 2 that is not a pipe, no descriptor above
// 2, and loses NORVANE_ERROR_REPORT_FILE (and LD_LIBRARY_PATH for output
// readers).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// What a child may be given besides its command.
struct CommandOptions {
  // Directory the child changes to before running (empty: stay). A failed
  // change ends the child with status 127.
  std::string working_directory;
  // "NAME" removes the variable, "NAME=VALUE" sets it.
  std::vector<std::string> environment;
};

// Exit status 0..255, or -1 when the command could not start or was killed.
[[nodiscard]] int run_shell_command(const std::string& command);
[[nodiscard]] int run_shell_command(const std::string& command, const CommandOptions& options);
// Standard output on a pipe (close-on-exec); null when the command could not
// start.
[[nodiscard]] FILE* open_command_output(const std::string& command);
// Closes the stream, waits for its child and returns its status as above.
// A stream that open_command_output did not hand out is left alone: -1.
[[nodiscard]] int close_command_output(FILE* stream);
// Full path of an executable of that name, or empty. Cached per name.
std::string find_in_path(const std::string& name);

// Closes a command's output stream when it goes out of scope (the child's
// status is then not needed).
struct CommandOutputCloser {
  void operator()(FILE* stream) const { (void)close_command_output(stream); }
};
using CommandOutput = std::unique_ptr<FILE, CommandOutputCloser>;

// Quotes a text for the shell so that it stays one literal word:
// 'text', each ' written as '\''.
std::string shell_quote(const std::string& text);
