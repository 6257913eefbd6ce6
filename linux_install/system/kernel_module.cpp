#include "linux_install/system/kernel_module.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/handles.h"
#include "base/command_runner.h"
#include "base/errors.h"
#include "base/product_names.h"
#include "base/reports.h"
#include "base/setup_log.h"
#include "base/text_format.h"
#include "resources/catalogue.h"
#include "resources/catalogue_errors.h"

namespace {

// errno text, or a plain statement when the failing call left errno alone
// ("Success" would be a confusing reason for a failure).
const char* reason(int err) { return err != 0 ? std::strerror(err) : "the command could not be started"; }

std::string running_kernel_release(const SystemFacts& facts) { return facts.kernel_release().value_or(""); }

std::string kernel_build_tree(const SystemFacts& facts) {
  return "/lib/modules/" + running_kernel_release(facts) + "/build";
}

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

void build_after_checks(const std::string& module, const std::string& version, SystemFacts& facts,
                        SystemDialogs& dialogs) {
  show_status(50, 7, "%s", message_text(Msg::kCheckingCompiler));
  std::optional<std::string> problem = test_compile(facts);
  close_status();
  if (problem) raise_fatal("%s", problem->c_str());
  if (build_kernel_module(module, version, facts, dialogs) != 0) {
    raise_catalogue_error(Msg::kModuleBuildFailed, module.c_str(), version.c_str());
  }
}

// --- the build ------------------------------------------------------------

std::vector<std::string> build_arguments(const std::string& module, const std::string& version, SystemFacts& facts) {
  std::vector<std::string> args = {"/usr/sbin/dkms", "build", "-m", module, "-v", version};
  if (facts.flag(LV_CONFIG_FROM_BOOT)) {
    std::string config = "/boot/config-" + running_kernel_release(facts);
    if (!exists(config)) config = "/boot/vmlinuz.config";
    if (exists(config)) {
      args.push_back("--config");
      args.push_back(config);
    }
  }
  if (facts.flag(LV_DKMS_NO_CLEAN_KERNEL)) args.push_back("--no-clean-kernel");
  return args;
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

int build_kernel_module(const std::string& module, const std::string& version, SystemFacts& facts,
                        SystemDialogs& dialogs) {
  std::vector<std::string> args = build_arguments(module, version, facts);
  // The window follows the build's messages, whichever stream they use: the
  // build's standard error shares the pipe.
  RunningCommand build(args);
  if (!build.started()) {
    int err = errno;
    raise_fatal("Can't run '%s': %s", args[0].c_str(), reason(err));
  }
  const int output_fd = build.output();
  std::unique_ptr<BuildProgressView> window = dialogs.open_build_progress();
  std::string output;
  output.reserve(1024);
  auto start = std::chrono::steady_clock::now();
  bool pipe_open = true;
  // The build's own end decides, not its output's: descendants of the build
  // may hold the pipe open long after it.
  while (!build.ended()) {
    if (pipe_open) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(output_fd, &readable);
      struct timeval wait = {1, 0};
      int ready = select(output_fd + 1, &readable, nullptr, nullptr, &wait);
      if (ready > 0) pipe_open = read_available(output_fd, output);
    } else {
      // The build closed its output but has not ended yet: keep the window
      // moving without spinning on the closed pipe.
      struct timespec second = {1, 0};
      nanosleep(&second, nullptr);
    }
    long elapsed = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    window->update(elapsed, output);
  }
  // What is left: descendants of the build may still hold the pipe, so this
  // must not wait for its end.
  if (pipe_open) {
    fcntl(output_fd, F_SETFL, fcntl(output_fd, F_GETFL) | O_NONBLOCK);
    // Bounded: a descendant that keeps writing must not keep us here.
    for (int round = 0; round < 256; ++round) {
      size_t before = output.size();
      if (!read_available(output_fd, output) || output.size() == before) break;
    }
  }
  window.reset();

  int status = build.wait();
  bool have_status = status != -1;
  if (!have_status) log_message(1, "can't wait for the build: %s", std::strerror(errno));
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

InstallResult install_kernel_module(const std::string& module, const std::string& version, SystemFacts& facts,
                                    SystemDialogs& dialogs) {
  // DKMS and the module tools live in the system directories: every command
  // gets those as its PATH (kCommandPath), whatever the caller's was.
  if (facts.flag(LV_VIRTUOZZO)) return InstallStep::module_built;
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
      // The user (or the preselected answer of an unattended run) may
      // leave the build for later.
      if (!dialogs.ask_build_module(facts.flag(LV_MANUAL))) return {};
      build_after_checks(module, version, facts, dialogs);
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
                               shell_quote(product::kModuleArchives + module + "-" + version +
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
  InstallResult result = success ? InstallResult(InstallStep::module_built) : InstallResult();
  if (facts.flag(LV_BROKEN_AUTOINSTALL) || !success) {
    // Best effort: where the autoinstaller service is missing there is
    // nothing to switch off.
    (void)run_shell_command("/sbin/chkconfig dkms_autoinstaller off >/dev/null 2>&1");
    log_message(2, "Disabling dkms_autoinstall\n");
  }
  close_status();
  return result;
}

// The texts below are printf formats from the product's own catalogue,
// never from the user.
std::optional<std::string> check_kernel_build_tree(const SystemFacts& facts) {
  std::string path = kernel_build_tree(facts);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  return format_text(message_text(Msg::kKernelSourceMissing, 0), path.c_str());
}

namespace {

// Creates a new file in the private test directory (never an existing one
// or a link) and writes `text` into it; the errno text on failure.
std::optional<std::string> create_with(const std::string& path, std::string_view text) {
  Common::unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return std::string(std::strerror(errno));
  bool written = Common::write_all(fd.get(), text.data(), text.size());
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

std::optional<std::string> test_compile(const SystemFacts& facts) {
  if (std::optional<std::string> problem = check_kernel_build_tree(facts)) return problem;
  const std::string tree = kernel_build_tree(facts);
  char pattern[] = "/tmp/vxsetup.XXXXXX";
  if (!mkdtemp(pattern)) {
    int err = errno;
    return format_text(message_text(Msg::kTemporaryFileFailed, 0), "/tmp/vxsetup.XXXXXX", std::strerror(err));
  }
  const std::string directory = pattern;
  const std::string object = directory + "/test.o";
  const std::string log = directory + "/test.log";
  const std::string source = directory + "/test.c";
  if (std::optional<std::string> err = create_with(source, "int test_fun(void){};\n"))
    return format_text(message_text(Msg::kTemporaryFileFailed, 0), source.c_str(), err->c_str());

  // The build tree's path comes from the running kernel's release, so it is
  // quoted like the other paths.
  std::string command = "gcc -c " + shell_quote("-I" + tree + "/include") + " -DMODULE -D__KERNEL__ " +
                        shell_quote(source) + " -o " + shell_quote(object) + " >>" + shell_quote(log) + " 2>&1";
  if (std::optional<std::string> err = create_with(log, command + "\n"))
    return format_text(message_text(Msg::kTemporaryFileFailed, 0), log.c_str(), err->c_str());

  errno = 0;
  int status = run_shell_command(command);
  if (status < 0) {
    int err = errno;
    return format_text(message_text(Msg::kCompilerRunFailed, 0), err ? std::strerror(err) : "the compiler did not finish");
  }
  if (status == 127) return format_text("%s", message_text(Msg::kCompilerMissing, 0));
  if (status != 0) return format_text(message_text(Msg::kTestCompileFailed, 0), log.c_str());
  unlink(object.c_str());
  unlink(log.c_str());
  unlink(source.c_str());
  rmdir(directory.c_str());
  return std::nullopt;
}

std::optional<unsigned> loaded_module_users(const SystemFacts& facts, const std::string& name) {
  Common::unique_file modules(std::fopen(facts.sources().proc_modules.c_str(), "re"));
  if (!modules) return std::nullopt;
  Common::line_buffer buffer;
  size_t capacity = 0;
  while (Common::get_line(modules.get(), buffer, capacity) >= 0) {
    const char* line = buffer.get();
    std::vector<char> word(std::strlen(line) + 1);
    unsigned size = 0;
    unsigned count = 0;
    if (std::sscanf(line, "%s %u %u", word.data(), &size, &count) != 3) continue;
    // A prefix match: the query "frzdrv" also finds "frzdrv26".
    if (std::strncmp(word.data(), name.c_str(), name.size()) != 0) continue;
    return count;
  }
  return std::nullopt;
}

namespace {

// Signals every process that lsof lists as holding the control device.
// Returns whether it listed any (or could not be asked at all: -1).
int signal_device_holders(int signal) {
  std::string lsof = find_in_path("lsof");
  if (lsof.empty()) return -1;
  CommandOutput output(open_command_output(shell_quote(lsof) + " -Fp " + product::kModuleDevice));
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
    log_message(2, "Sending signal %i to process %i holding %s.", signal, static_cast<int>(pid), product::kModuleDevice);
    kill(pid, signal);
  }
  return holders.empty() ? 0 : 1;
}

}  // namespace

bool unload_module(const SystemFacts& facts, const std::string& name, int signal) {
  for (int attempt = 1; attempt <= 5; ++attempt) {
    std::optional<unsigned> users = loaded_module_users(facts, name);
    if (!users) return true;
    if (*users != 0) {
      // Holders were signalled (or cannot be found): the caller tries again,
      // with a harsher signal.
      if (signal_device_holders(signal) != 0) return false;
    }
    if (run_shell_command("/sbin/rmmod " + shell_quote(name)) == 0) return true;
  }
  return false;
}

void warn_lvm_module(const SystemFacts& facts, SystemDialogs& dialogs) {
  if (running_kernel_release(facts).starts_with("2.4.") && loaded_module_users(facts, "lvm-mod"))
    dialogs.notify(message_text(Msg::kLvmModuleWarning));
}
