// Child commands, run through "/bin/bash" "-c". The child gets a clear signal
// mask, /dev/null on each of 0, 1, 2 that is not a pipe, no descriptor above
// 2, and only the allowed environment (base/environment.h: a fixed PATH and
// a few plain variables; nothing that would let whoever set up the caller's
// environment run code in a root shell or steer the loader).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/handles.h"

#include "base/environment.h"

// What a child may be given besides its command.
struct CommandOptions {
  // Directory the child changes to before running (empty: stay). A failed
  // change ends the child with status 127.
  std::string working_directory;
  // "NAME" removes the variable, "NAME=VALUE" sets it; applied after the
  // allowed environment is made (the program's own settings, never the
  // caller's).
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
// Full path of an executable of that name in the system's directories
// (/sbin, /usr/sbin, /usr/local/sbin, /bin, /usr/bin, /usr/local/bin, in this
// order; never the caller's PATH), or empty. Cached per name.
std::string find_in_path(const std::string& name);

// A command whose standard output the caller reads while it runs, and whose
// own end the caller waits for. Its standard error is the program's
// descriptor 2 as it stands (a caller that wants the messages in a file
// points descriptor 2 there first). Unlike a stream that is read to its end,
// a child the command leaves behind (a daemon that a package script started)
// cannot hold the caller up: the pipe stays open as long as it lives, but the
// command's end is told by its process.
struct ChildPlan;

class RunningCommand {
 public:
  // Starts the command; started() tells whether it could.
  explicit RunningCommand(const std::string& command);
  // Runs `program` (its first word found in the command PATH) without the
  // shell, with its standard error on the same pipe as its output. A program
  // that cannot be run says why on that pipe ("execvp: REASON") and ends
  // with status 1.
  explicit RunningCommand(const std::vector<std::string>& program);
  // Waits for the command if nobody did: no child is left unreaped.
  ~RunningCommand();
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;

  bool started() const { return pid_ > 0; }
  // The read end of its standard output (close-on-exec); -1 when not started.
  int output() const { return output_.get(); }
  // Without waiting: whether the command has ended (its status is kept).
  [[nodiscard]] bool ended();
  // Waits for the command; its raw wait status, or -1 when it could not be
  // started or waited for.
  [[nodiscard]] int wait();

 private:
  void start(ChildPlan plan);

  pid_t pid_ = -1;
  Common::unique_fd output_;
  std::optional<int> status_;
};

// Closes a command's output stream when it goes out of scope (the child's
// status is then not needed).
struct CommandOutputCloser {
  void operator()(FILE* stream) const { (void)close_command_output(stream); }
};
using CommandOutput = std::unique_ptr<FILE, CommandOutputCloser>;

// Quotes a text for the shell so that it stays one literal word:
// 'text', each ' written as '\''.
std::string shell_quote(const std::string& text);
