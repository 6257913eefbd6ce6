#include "base/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <cstring>
#include <string_view>

#include "common/handles.h"
#include "common/kernel_calls.h"

extern char** environ;

// Everything the child needs is prepared before the fork: the framework may
// run threads of its own, and after a fork in such a process the child may
// only make async-signal-safe calls (no allocation, no setenv).
struct ChildPlan {
  std::string command;
  // Instead of the shell and `command`: this program and its arguments,
  // found in the command PATH; its standard error shares the output pipe.
  std::vector<std::string> program;
  std::string working_directory;
  std::vector<std::string> environment;  // the child's whole environment
  bool output_pipe = false;
  bool keep_standard_error = false;  // descriptor 2 stays the program's own
  long descriptor_limit = 0;
};

namespace {

std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

void remove_variable(std::vector<std::string>& environment, std::string_view name) {
  std::erase_if(environment, [name](const std::string& entry) { return variable_name(entry) == name; });
}

std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
  // The process's own environment was reduced at start-up; reducing it
  // again keeps a variable that something set since from every command.
  std::vector<std::string> environment = allowed_environment(environ);
  for (const std::string& change : changes) {
    size_t equals = change.find('=');
    remove_variable(environment, std::string_view(change).substr(0, equals));
    if (equals != std::string::npos) environment.push_back(change);
  }
  remove_variable(environment, "NORVANE_ERROR_REPORT_FILE");
  return environment;
}

[[noreturn]] void child_fail() { _exit(127); }

// A program run without the shell tells why it could not be run, on the
// output that its caller reads, and fails with status 1.
[[noreturn]] void exec_failed(int err) {
  static const char prefix[] = "execvp: ";
  const char* text = Common::exec_error_description(err);
  if (!text) text = "unknown error";
  [[maybe_unused]] ssize_t ignored = write(2, prefix, sizeof prefix - 1);
  ignored = write(2, text, strlen(text));
  ignored = write(2, "\n", 1);
  _exit(1);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void run_child(const ChildPlan& plan, const char* const* argv, const char* const* envp, int pipe_write) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!plan.working_directory.empty() && chdir(plan.working_directory.c_str()) != 0) child_fail();
  bool is_target[3] = {false, false, false};
  is_target[2] = plan.keep_standard_error;
  if (pipe_write >= 0) {
    is_target[1] = true;
    if (pipe_write == 1) {
      // Already in place: dup2 would keep its close-on-exec flag.
      if (fcntl(1, F_SETFD, 0) != 0) child_fail();
    } else if (dup2(pipe_write, 1) < 0) {
      child_fail();
    }
    if (!plan.program.empty()) {
      is_target[2] = true;
      if (dup2(1, 2) < 0) child_fail();
    }
  }
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) child_fail();
  for (int fd = 0; fd < 3; ++fd) {
    if (is_target[fd] || fd == null_fd) continue;
    if (dup2(null_fd, fd) < 0) child_fail();
  }
  // Nothing of the setup program above 2 reaches the command, not even a
  // descriptor opened without close-on-exec.
  if (Common::close_range_call(3, ~0U, 0) != 0) {
    for (long fd = 3; fd < plan.descriptor_limit; ++fd) close(static_cast<int>(fd));
  }
  if (!plan.program.empty()) {
    // The search uses the process's own PATH, which start-up fixed to the
    // system's directories, the same as the one the command gets.
    execvpe(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    exec_failed(errno);
  }
  execve("/bin/bash", const_cast<char* const*>(argv), const_cast<char* const*>(envp));
  child_fail();
}

struct Started {
  pid_t pid = -1;
  Common::unique_fd read_fd;
};

Started start_child(ChildPlan plan) {
  long limit = sysconf(_SC_OPEN_MAX);
  plan.descriptor_limit = limit > 0 ? limit : 1024;
  std::vector<const char*> argv;
  if (plan.program.empty()) {
    argv = {"/bin/bash", "-c", plan.command.c_str()};
  } else {
    for (const std::string& word : plan.program) argv.push_back(word.c_str());
  }
  argv.push_back(nullptr);
  std::vector<const char*> envp;
  envp.reserve(plan.environment.size() + 1);
  for (const std::string& entry : plan.environment) envp.push_back(entry.c_str());
  envp.push_back(nullptr);

  int fds[2] = {-1, -1};
  if (plan.output_pipe && pipe2(fds, O_CLOEXEC) != 0) return {};
  Common::unique_fd read_end(fds[0]);
  Common::unique_fd write_end(fds[1]);
  pid_t pid = fork();
  // The child leaves the owners alone: it replaces descriptors itself and
  // ends in exec or _exit, never running a destructor.
  if (pid == 0) run_child(plan, argv.data(), envp.data(), write_end.get());
  write_end.reset();
  if (pid < 0) return {};
  return {pid, std::move(read_end)};
}

int wait_child(pid_t pid) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::mutex& output_mutex() {
  static std::mutex m;
  return m;
}
std::map<FILE*, pid_t>& output_children() {
  static std::map<FILE*, pid_t> children;
  return children;
}

bool is_executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The system's directories only: the caller's PATH is someone else's
// choice, and the answer is run by root.
const std::vector<std::string>& search_directories() {
  static const std::vector<std::string> dirs = {"/sbin/",     "/usr/sbin/", "/usr/local/sbin/",
                                                "/bin/",      "/usr/bin/",  "/usr/local/bin/"};
  return dirs;
}

}  // namespace

int run_shell_command(const std::string& command) { return run_shell_command(command, CommandOptions{}); }

int run_shell_command(const std::string& command, const CommandOptions& options) {
  ChildPlan plan;
  plan.command = command;
  plan.working_directory = options.working_directory;
  plan.environment = child_environment(options.environment);
  Started child = start_child(std::move(plan));
  if (child.pid < 0) return -1;
  return wait_child(child.pid);
}

FILE* open_command_output(const std::string& command) {
  ChildPlan plan;
  plan.command = command;
  plan.environment = child_environment({});
  plan.output_pipe = true;
  Started child = start_child(std::move(plan));
  if (child.pid < 0) return nullptr;
  FILE* stream = fdopen(child.read_fd.get(), "r");
  if (!stream) {
    child.read_fd.reset();
    // The command cannot be read: its status does not matter any more.
    (void)wait_child(child.pid);
    return nullptr;
  }
  (void)child.read_fd.release();  // the stream owns the descriptor now
  std::lock_guard<std::mutex> lock(output_mutex());
  output_children()[stream] = child.pid;
  return stream;
}

int close_command_output(FILE* stream) {
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(output_mutex());
    auto found = output_children().find(stream);
    if (found == output_children().end()) return -1;
    pid = found->second;
    output_children().erase(found);
  }
  std::fclose(stream);
  return wait_child(pid);
}

RunningCommand::RunningCommand(const std::string& command) {
  ChildPlan plan;
  plan.command = command;
  plan.keep_standard_error = true;
  start(std::move(plan));
}

RunningCommand::RunningCommand(const std::vector<std::string>& program) {
  ChildPlan plan;
  plan.program = program;
  if (!program.empty()) start(std::move(plan));
}

void RunningCommand::start(ChildPlan plan) {
  plan.environment = child_environment({});
  plan.output_pipe = true;
  Started child = start_child(std::move(plan));
  if (child.pid < 0) return;
  pid_ = child.pid;
  output_ = std::move(child.read_fd);
}

RunningCommand::~RunningCommand() {
  // The command has nothing more to say to anyone: closing first lets a
  // command that still writes end instead of blocking on a full pipe.
  output_.reset();
  if (started()) (void)wait();  // its status was not asked for
}

bool RunningCommand::ended() {
  if (status_) return true;
  if (!started()) {
    status_ = -1;
    return true;
  }
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  status_ = got == pid_ ? status : -1;
  return true;
}

int RunningCommand::wait() {
  if (status_) return *status_;
  if (!started()) return -1;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  status_ = got == pid_ ? status : -1;
  return *status_;
}

std::string find_in_path(const std::string& name) {
  static std::mutex cache_mutex;
  static std::map<std::string, std::string> cache;
  {
    std::lock_guard<std::mutex> lock(cache_mutex);
    auto cached = cache.find(name);
    if (cached != cache.end()) {
      if (is_executable(cached->second)) return cached->second;
      cache.erase(cached);  // the file went away or lost its execute bits
    }
  }
  if (name.empty()) return {};
  for (const std::string& dir : search_directories()) {
    std::string candidate = dir + name;
    if (!is_executable(candidate)) continue;
    std::lock_guard<std::mutex> lock(cache_mutex);
    cache[name] = candidate;
    return candidate;
  }
  return {};
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}
