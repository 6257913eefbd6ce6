#include "linux_install/system/kernel_module.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/handles.h"
#include "base/command_runner.h"
#include "base/errors.h"
#include "base/reports.h"
#include "base/setup_log.h"
#include "base/setup_state.h"
#include "linux_install/system/distribution.h"
#include "resources/catalogue.h"
#include "resources/catalogue_errors.h"
#include "ui/dialogs.h"
#include "ui/progress.h"

extern char** environ;

KernelModuleTestHooks& kernel_module_test_hooks() {
  static KernelModuleTestHooks hooks;
  return hooks;
}

namespace {

constexpr int kModuleBuiltBit = 2;  // bit 1 of install_result

// A catalogue message used as a printf format. The texts come from the
// product's own catalogue, never from the user.
std::string message_format(Msg message, ...) {
  const char* format = message_text(message, 0);
  if (!format) format = "";
  va_list args;
  va_start(args, message);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return text;
}

// errno text, or a plain statement when the failing call left errno alone
// ("Success" would be a confusing reason for a failure).
const char* reason(int err) { return err != 0 ? std::strerror(err) : "the command could not be started"; }

std::string running_kernel_release() {
  std::string release;
  if (!kernel_release(release)) return {};
  return release;
}

std::string kernel_build_tree() { return "/lib/modules/" + running_kernel_release() + "/build"; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

struct CommandResult {
  std::string output;
  int status = -1;
};

// Runs a command through the shell, logging the command line and its whole
// output. A command that cannot even be started ends the installation.
[[nodiscard]] CommandResult run_logged_command(const std::string& command) {
  log_message(2, "Launching '%s'.", command.c_str());
  errno = 0;
  CommandOutput stream(open_command_output(command));
  if (!stream) {
    int err = errno;
    raise_fatal("Can't run '%s': %s", command.c_str(), reason(err));
  }
  CommandResult result;
  // The whole output is kept: the texts DKMS reports can appear anywhere in
  // it, not only in the last block read.
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk - 1, stream.get())) > 0) result.output.append(chunk, n);
  result.status = close_command_output(stream.release());
  log_text(2, result.output);
  return result;
}

std::string dkms_command(const char* action, const std::string& module, const std::string& version) {
  return std::string("/usr/sbin/dkms ") + action + " -m " + shell_quote(module) + " -v " + shell_quote(version) +
         " 2>&1";
}

// The build question. True when the user (or the preselected answer of an
// unattended run) chose to build now.
bool build_accepted() {
  bool manual = distribution_flag(LV_MANUAL);
  int skip = show_dialog(message_text(Msg::kMessageTitle),
                         message_text(manual ? Msg::kModuleBuildImpossible : Msg::kNoPrecompiledModule),
                         message_text(Msg::kModuleBuildLater), nullptr, nullptr, message_text(Msg::kContinueButton),
                         message_text(Msg::kSkipButton), manual ? 1 : 0, nullptr);
  return skip == 0;
}

void build_after_checks(const std::string& module, const std::string& version) {
  show_status(50, 7, "%s", message_text(Msg::kCheckingCompiler));
  std::optional<std::string> problem = test_compile();
  close_status();
  if (problem) raise_fatal("%s", problem->c_str());
  if (build_kernel_module(module, version) != 0) {
    raise_catalogue_error(Msg::kModuleBuildFailed, module.c_str(), version.c_str());
  }
}

// --- the build child -----------------------------------------------------

struct BuildWindowCloser {
  void operator()(BuildProgress* build) const { close_build_progress(build); }
};

std::vector<std::string> build_arguments(const std::string& module, const std::string& version) {
  std::vector<std::string> args = {"/usr/sbin/dkms", "build", "-m", module, "-v", version};
  if (distribution_flag(LV_CONFIG_FROM_BOOT)) {
    std::string config = "/boot/config-" + running_kernel_release();
    if (!exists(config)) config = "/boot/vmlinuz.config";
    if (exists(config)) {
      args.push_back("--config");
      args.push_back(config);
    }
  }
  if (distribution_flag(LV_DKMS_NO_CLEAN_KERNEL)) args.push_back("--no-clean-kernel");
  return args;
}

// The build's environment: that of every command the runner starts (the
// system's PATH; no loader or shell start-up variables, no error-report
// variable).
std::vector<std::string> build_environment() { return command_environment(environ); }

// Between fork and exec: async-signal-safe calls only (the process may have
// other threads, and their locks stay taken in the child).
[[noreturn]] void exec_build(char* const* argv, char* const* envp, int read_end, int write_end) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  close(read_end);
  // Standard input on /dev/null rather than closed: a closed descriptor 0
  // would be taken by the next file the build opens.
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0 && null_fd != 0) {
    dup2(null_fd, 0);
    close(null_fd);
  }
  dup2(write_end, 1);
  dup2(write_end, 2);
  if (write_end > 2) close(write_end);
  close_range(3, ~0U, 0);
  execvpe(argv[0], argv, envp);
  int err = errno;
  static const char prefix[] = "execvp: ";
  const char* text = strerrordesc_np(err);
  if (!text) text = "unknown error";
  [[maybe_unused]] ssize_t ignored = write(2, prefix, sizeof prefix - 1);
  ignored = write(2, text, strlen(text));
  ignored = write(2, "\n", 1);
  _exit(1);
}

// Reads what the pipe holds now; false at its end (or on a read error).
bool read_available(int fd, std::string& output) {
  char chunk[4096];
  while (true) {
    ssize_t n = read(fd, chunk, sizeof chunk - 1);
    if (n > 0) {
      log_bytes(2, chunk, static_cast<size_t>(n));
      output.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

}  // namespace

int build_kernel_module(const std::string& module, const std::string& version) {
  std::vector<std::string> args = build_arguments(module, version);
  std::vector<std::string> environment = build_environment();
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    int err = errno;
    raise_fatal("can't create pipes: %s", std::strerror(err));
  }
  Common::unique_fd read_end(fds[0]);
  Common::unique_fd write_end(fds[1]);
  pid_t pid = fork();
  // The child closes what it must itself and never returns from exec_build.
  if (pid == 0) exec_build(argv.data(), envp.data(), read_end.get(), write_end.get());
  if (pid < 0) {
    int err = errno;
    raise_fatal("Can't run '%s': %s", args[0].c_str(), std::strerror(err));
  }
  write_end.reset();

  std::unique_ptr<BuildProgress, BuildWindowCloser> window(open_build_progress(message_text(Msg::kModuleBuildTitle)));
  const KernelModuleTestHooks& hooks = kernel_module_test_hooks();
  BuildEstimate estimate;
  std::string output;
  output.reserve(1024);
  auto start = std::chrono::steady_clock::now();
  int status = 0;
  bool have_status = false;
  bool pipe_open = true;
  while (true) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      have_status = true;
      break;
    }
    // Any failure but an interruption means there is no child left to wait
    // for (ECHILD among them): waiting on would never end.
    if (got < 0 && errno != EINTR) {
      log_message(1, "can't wait for the build: %s", std::strerror(errno));
      break;
    }
    if (pipe_open) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(read_end.get(), &readable);
      struct timeval wait = {1, 0};
      int ready = select(read_end.get() + 1, &readable, nullptr, nullptr, &wait);
      if (ready > 0) pipe_open = read_available(read_end.get(), output);
    } else {
      // The build closed its output but has not ended yet: keep the window
      // moving without spinning on the closed pipe.
      struct timespec second = {1, 0};
      nanosleep(&second, nullptr);
    }
    long elapsed = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    int percent = estimate.percent(elapsed, output);
    set_build_percent(window.get(), percent);
    if (hooks.build_percent) hooks.build_percent(percent);
  }
  // What is left: descendants of the build may still hold the pipe, so this
  // must not wait for its end.
  if (pipe_open) {
    fcntl(read_end.get(), F_SETFL, fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);
    // Bounded: a descendant that keeps writing must not keep us here.
    for (int round = 0; round < 256; ++round) {
      size_t before = output.size();
      if (!read_available(read_end.get(), output) || output.size() == before) break;
    }
  }
  read_end.reset();
  window.reset();

  if (have_status && WIFSIGNALED(status)) {
    log_message(1, "received signal %i.", WTERMSIG(status));
    return -1;
  }
  if (contains(output, "DKMS: Build Completed.") || contains(output, "This module/version has already been built on"))
    return 0;
  if (!have_status) return 1;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  log_message(1, "exited with status %i.", code);
  return code;
}

void install_kernel_module(const std::string& module, const std::string& version) {
  // DKMS and the module tools live in the system directories: every command
  // gets those as its PATH (kCommandPath), whatever the caller's was.
  SetupState& state = setup_state();
  if (distribution_flag(LV_VIRTUOZZO)) {
    state.install_result |= kModuleBuiltBit;
    return;
  }
  show_status(50, 3, "%s", message_text(Msg::kInstallingModule));
  bool uninstalled = false;
  bool built = false;
  bool archive_loaded = false;
  bool success = false;
  while (true) {
    CommandResult install = run_logged_command(dkms_command("install", module, version));
    if (!uninstalled && contains(install.output, "This module/version combo is already installed")) {
      // The install tried next tells whether this helped.
      (void)run_logged_command(dkms_command("uninstall", module, version));
      uninstalled = true;
      continue;
    }
    if (contains(install.output, "Could not locate frzdrv")) {
      if (built) raise_catalogue_error(Msg::kInstallationFailed);
      if (!build_accepted()) return;
      build_after_checks(module, version);
      built = true;
      continue;
    }
    if (install.status == 0) {
      success = true;
      break;
    }
    if (contains(install.output, "DKMS tree does not contain")) {
      if (archive_loaded) raise_catalogue_error(Msg::kInstallationFailed);
      // The install tried next tells whether this helped.
      (void)run_logged_command("/usr/sbin/dkms ldtarball --force --archive " +
                               shell_quote("/usr/lib/Norvane/kernel_modules/" + module + "-" + version +
                                           "-all.tar.gz") +
                               " 2>&1");
      archive_loaded = true;
      continue;
    }
    if (contains(install.output, "Install Completed")) {
      success = true;
      break;
    }
    show_error("%s", message_text(Msg::kModuleInstallFailed));
    break;
  }
  if (success) state.install_result |= kModuleBuiltBit;
  if (distribution_flag(LV_BROKEN_AUTOINSTALL) || (state.install_result & kModuleBuiltBit) == 0) {
    // Best effort: where the autoinstaller service is missing there is
    // nothing to switch off.
    (void)run_shell_command("/sbin/chkconfig dkms_autoinstaller off >/dev/null 2>&1");
    log_message(2, "Disabling dkms_autoinstall\n");
  }
  close_status();
}

std::optional<std::string> check_kernel_build_tree() {
  std::string path = kernel_build_tree();
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  return message_format(Msg::kKernelSourceMissing, path.c_str());
}

namespace {

bool write_whole(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Creates a new file in the private test directory (never an existing one
// or a link) and writes `text` into it; the errno text on failure.
std::optional<std::string> create_with(const std::string& path, std::string_view text) {
  Common::unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return std::string(std::strerror(errno));
  bool written = write_whole(fd.get(), text);
  int err = errno;
  // Closed by hand: a failing close can mean the text never reached the file.
  if (close(fd.release()) != 0 && written) {
    err = errno;
    written = false;
  }
  if (!written) return std::string(std::strerror(err ? err : EIO));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> test_compile() {
  if (std::optional<std::string> problem = check_kernel_build_tree()) return problem;
  const std::string tree = kernel_build_tree();
  char pattern[] = "/tmp/vxsetup.XXXXXX";
  if (!mkdtemp(pattern)) {
    int err = errno;
    return message_format(Msg::kTemporaryFileFailed, "/tmp/vxsetup.XXXXXX", std::strerror(err));
  }
  const std::string directory = pattern;
  const std::string object = directory + "/test.o";
  const std::string log = directory + "/test.log";
  const std::string source = directory + "/test.c";
  if (std::optional<std::string> err = create_with(source, "int test_fun(void){};\n"))
    return message_format(Msg::kTemporaryFileFailed, source.c_str(), err->c_str());

  // The build tree's path comes from the running kernel's release, so it is
  // quoted like the other paths.
  std::string command = "gcc -c " + shell_quote("-I" + tree + "/include") + " -DMODULE -D__KERNEL__ " +
                        shell_quote(source) + " -o " + shell_quote(object) + " >>" + shell_quote(log) + " 2>&1";
  if (std::optional<std::string> err = create_with(log, command + "\n"))
    return message_format(Msg::kTemporaryFileFailed, log.c_str(), err->c_str());

  errno = 0;
  int status = run_shell_command(command);
  if (status < 0) {
    int err = errno;
    return message_format(Msg::kCompilerRunFailed, err ? std::strerror(err) : "the compiler did not finish");
  }
  if (status == 127) return message_format(Msg::kCompilerMissing);
  if (status != 0) return message_format(Msg::kTestCompileFailed, log.c_str());
  unlink(object.c_str());
  unlink(log.c_str());
  unlink(source.c_str());
  rmdir(directory.c_str());
  return std::nullopt;
}

bool module_loaded(const std::string& name, unsigned* use_count) {
  Common::unique_file modules(std::fopen(kernel_module_test_hooks().proc_modules.c_str(), "re"));
  if (!modules) return false;
  Common::line_buffer buffer;
  size_t capacity = 0;
  bool found = false;
  while (!found && Common::get_line(modules.get(), buffer, capacity) >= 0) {
    const char* line = buffer.get();
    std::vector<char> word(std::strlen(line) + 1);
    unsigned size = 0;
    unsigned count = 0;
    if (std::sscanf(line, "%s %u %u", word.data(), &size, &count) != 3) continue;
    // A prefix match: the query "frzdrv" also finds "frzdrv26".
    if (std::strncmp(word.data(), name.c_str(), name.size()) != 0) continue;
    found = true;
    if (use_count) *use_count = count;
  }
  return found;
}

namespace {

// Signals every process that lsof lists as holding the control device.
// Returns whether it listed any (or could not be asked at all: -1).
int signal_device_holders(int signal) {
  std::string lsof = find_in_path("lsof");
  if (lsof.empty()) return -1;
  CommandOutput output(open_command_output(shell_quote(lsof) + " -Fp /dev/frzctl"));
  if (!output) return -1;
  FILE* stream = output.get();
  std::vector<pid_t> holders;
  Common::line_buffer buffer;
  size_t capacity = 0;
  while (Common::get_line(stream, buffer, capacity) >= 0) {
    const char* line = buffer.get();
    if (line[0] != 'p') continue;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(line + 1, &end, 10);
    // Only a real process id: 0 and negative numbers would signal whole
    // process groups, or every process of the system.
    if (errno != 0 || end == line + 1 || value <= 0 || value > INT_MAX) continue;
    holders.push_back(static_cast<pid_t>(value));
  }
  for (pid_t pid : holders) {
    log_message(2, "Sending signal %i to process %i holding /dev/frzctl.", signal, static_cast<int>(pid));
    kill(pid, signal);
  }
  return holders.empty() ? 0 : 1;
}

}  // namespace

bool unload_module(const std::string& name, int signal) {
  for (int attempt = 1; attempt <= 5; ++attempt) {
    unsigned use_count = 0;
    if (!module_loaded(name, &use_count)) return true;
    if (use_count != 0) {
      // Holders were signalled (or cannot be found): the caller tries again,
      // with a harsher signal.
      if (signal_device_holders(signal) != 0) return false;
    }
    if (run_shell_command("/sbin/rmmod " + shell_quote(name)) == 0) return true;
  }
  return false;
}

void warn_lvm_module() {
  if (running_kernel_release().starts_with("2.4.") && module_loaded("lvm-mod"))
    show_message(message_text(Msg::kLvmModuleWarning), message_text(Msg::kOkButton));
}
