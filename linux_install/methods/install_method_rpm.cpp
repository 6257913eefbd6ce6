// The rpm command-line method. Every name and path that reaches the shell is
// quoted as one literal word: requirement and conflict names come from package
// headers and file paths from the temporary directory, and neither may turn
// into shell syntax or an rpm option.
#include "linux_install/methods/install_method_rpm.h"

#include <fcntl.h>
#include <poll.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmlog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "common/handles.h"
#include "common/ustring.h"
#include "base/command_runner.h"
#include "base/errors.h"
#include "base/progress_sink.h"
#include "base/setup_log.h"
#include "linux_install/methods/report_file.h"
#include "linux_install/model/package.h"
#include "linux_install/system/distribution.h"

StandardErrorSwap::StandardErrorSwap(FILE* file) {
  // Whatever stdio still holds belongs where it was written before the swap.
  std::fflush(stderr);
  std::fflush(file);
  saved_.reset(fcntl(2, F_DUPFD_CLOEXEC, 3));
  if (!saved_) return;  // out of descriptors: leave standard error alone
  if (dup2(fileno(file), 2) < 0) saved_.reset();
}

void StandardErrorSwap::restore() {
  if (!saved_) return;
  std::fflush(stderr);
  dup2(saved_.get(), 2);
  saved_.reset();
}

namespace {

// Where this file's internal errors say they were raised. The numbers are
// not lines of this file: they keep the logged texts ("Internal error at
// install_method_rpm:73: ...") as they have always been.
constexpr ErrorSite kNotAnRpmPackageSite{"install_method_rpm", 73};

// rpm's percentage lines are short; fgets() into a buffer of this size would
// split a longer line into pieces, and so does the reader below.
constexpr size_t kLineSize = 320;
using Clock = std::chrono::steady_clock;
// A second without output after 100% ends the percentages of a package (a
// long post-install script may follow), and a second after rpm's own end
// ends the reading.
constexpr Clock::duration kQuiet = std::chrono::seconds(1);
// How often the reader looks whether rpm has ended while its output is
// silent.
constexpr int kSliceMs = 50;

// Splits the bytes of rpm's standard output into lines of at most
// kLineSize - 1 bytes and reports each percentage line.
class PercentReader {
 public:
  explicit PercentReader(PackageProgressSink* progress) : progress_(progress) {}

  void feed(const char* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      line_ += data[i];
      if (data[i] == '\n' || line_.size() == kLineSize - 1) flush();
    }
  }
  void flush() {
    if (line_.empty()) return;
    int percent = 0;
    if (std::sscanf(line_.c_str(), "%%%% %i", &percent) == 1 && percent >= 0) {
      progress_->update_item(static_cast<uint64_t>(percent), 100);
      if (percent == 100) complete_ = true;
    }
    line_.clear();
  }
  bool complete() const { return complete_; }

 private:
  PackageProgressSink* progress_;
  std::string line_;
  bool complete_ = false;
};

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads rpm's standard output while rpm runs, and for at most a second after
// its end (what it wrote last is still in the pipe). The pipe's end of file
// is no sign of rpm's end: a daemon that a package script started inherits
// the pipe and may hold it open for as long as it lives. Everything is read,
// shown or not, so that rpm never blocks on a full pipe. The percentages go
// to the progress display until 100 was seen and a second passed without
// output.
void read_while_running(RunningCommand& rpm, PackageProgressSink* progress) {
  std::optional<PercentReader> reader;
  if (progress) reader.emplace(progress);
  Clock::time_point last_output = Clock::now();
  std::optional<Clock::time_point> grace_end;
  char chunk[4096];
  for (;;) {
    if (!grace_end && rpm.ended()) grace_end = Clock::now() + kQuiet;
    int timeout = grace_end ? milliseconds_until(*grace_end) : kSliceMs;
    if (grace_end && timeout == 0) break;
    pollfd p{rpm.output(), POLLIN, 0};
    int ready = poll(&p, 1, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      if (reader && reader->complete() && Clock::now() - last_output >= kQuiet) {
        reader->flush();
        reader.reset();  // later lines belong to no package of ours
      }
      continue;
    }
    ssize_t n = read(rpm.output(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file: nobody holds the pipe any more
    last_output = Clock::now();
    if (reader) reader->feed(chunk, static_cast<size_t>(n));
  }
  if (reader) reader->flush();  // a last line without a line end
}

// rpm itself splits and globs the package file names it is given: a path
// with blanks, quotes, backslashes or wildcards would name other files. The
// extracted files normally have none of these (a mkdtemp directory and a
// member name); for one that does, rpm is told to take the name as it is.
bool rpm_would_glob(const std::string& path) {
  return path.find_first_of(" \t\n'\"\\*?[]{}~") != std::string::npos;
}

// Runs the command with a fresh report; a non-zero status hands the report
// (at its start) to the caller inside a TransactionError.
void run_or_raise(const std::string& command, PackageProgressSink* progress) {
  ReportFile report = create_report_file();
  if (run_rpm(report.get(), command, progress) != 0) {
    std::rewind(report.get());
    throw TransactionError(report);
  }
}

}  // namespace

int run_rpm(FILE* report, const std::string& command, PackageProgressSink* progress) {
  StandardErrorSwap swap(report);
  log_info("Running '%s':", command.c_str());
  int status = -1;
  {
    // The process waited for is the shell that runs the command (for one
    // simple command bash becomes rpm itself): it ends with rpm, whatever
    // rpm's scripts left running.
    RunningCommand rpm(command);
    if (!rpm.started()) {
      std::fprintf(stderr, "Cannot run '%s': %s\n", command.c_str(), std::strerror(errno));
    } else {
      read_while_running(rpm, progress);
      status = rpm.wait();
    }
  }
  swap.restore();
  log_file_copy(report);
  log_info("finished with exit code %d", status);
  return status;
}

void InstallMethodRPM::install(Package& package, PackageProgressSink* progress) {
  auto* rpm = dynamic_cast<PackageRPM*>(&package);
  if (!rpm) {
    raise_internal(kNotAnRpmPackageSite, "Trying to install non-rpm package");
  }
  // A conflicting package that is not installed makes rpm -e fail; that is
  // the usual case and no reason to stop.
  std::vector<std::string> conflicts;
  rpm->conflicts(conflicts);
  for (const std::string& name : conflicts) {
    ReportFile report = create_report_file();
    (void)run_rpm(report.get(), "rpm -e -- " + shell_quote(name), nullptr);
  }
  // The rpm of the "esx25" distribution knows neither --percent nor
  // --nopostun.
  const char* distribution = system_ ? system_->distribution_name() : nullptr;
  bool esx25 = distribution && std::strcmp(distribution, "esx25") == 0;
  std::string command =
      esx25 ? "rpm -U           --force --nodeps " : "rpm -U --percent --force --nodeps --nopostun ";
  if (rpm_would_glob(rpm->file_path())) command += "--noglob ";
  command += shell_quote(rpm->file_path());
  run_or_raise(command, progress);
}

namespace {

// Whether rpm's database holds the package. Only rpm's own answer "package
// ... is not installed" counts as absent; an rpm that fails otherwise leaves
// the question to the erase, which then reports what is wrong.
bool installed(const std::string& full_name) {
  CommandOutput output(open_command_output("rpm -q -- " + shell_quote(full_name) + " 2>&1"));
  if (!output) return true;
  std::string text;
  char chunk[512];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, output.get())) > 0) text.append(chunk, n);
  int status = close_command_output(output.release());
  if (status == 0) return true;
  return text.find("is not installed") == std::string::npos;
}

}  // namespace

void InstallMethodRPM::erase(Package& package) {
  std::string full_name = Common::narrow(package.full_name());
  // Gone already (an earlier removal was interrupted, or an installation
  // stopped before it): counts as removed.
  if (!installed(full_name)) {
    log_info("Package %s is not installed: nothing to erase", full_name.c_str());
    return;
  }
  try {
    run_or_raise("rpm -e -- " + shell_quote(full_name), nullptr);
  } catch (const TransactionError&) {
    if (installed(full_name)) throw;
    log_info("Package %s is not installed any more", full_name.c_str());
  }
}

void InstallMethodRPM::erase_together(const std::vector<Package*>& packages) {
  std::vector<std::string> names;
  for (Package* package : packages) {
    std::string full_name = Common::narrow(package->full_name());
    if (installed(full_name)) {
      names.push_back(std::move(full_name));
    } else {
      log_info("Package %s is not installed: nothing to erase", full_name.c_str());
    }
  }
  if (names.empty()) return;
  std::string command = "rpm -e --";
  std::string listed;
  for (const std::string& name : names) {
    command += " " + shell_quote(name);
    listed += (listed.empty() ? "" : ", ") + name;
  }
  try {
    run_or_raise(command, nullptr);
  } catch (const TransactionError&) {
    for (const std::string& name : names)
      if (installed(name)) throw;
    log_info("Packages %s are not installed any more", listed.c_str());
  }
}

bool InstallMethodRPM::is_provided(const std::string& name) {
  // The child's output and errors go to /dev/null already; "--" keeps a name
  // that begins with a dash from being read as an option.
  return run_shell_command("rpm -q --whatprovides -- " + shell_quote(name)) == 0;
}

void InstallMethodRPM::prepare() {
  rpmlogSetMask(RPMLOG_UPTO(RPMLOG_CRIT));
  int rc = rpmReadConfigFiles(nullptr, nullptr);
  rpmlogSetMask(RPMLOG_UPTO(RPMLOG_NOTICE));
  if (rc != 0) {
    raise_fatal("Cannot initialize local RPM database: uninstallation is impossible");
  }
}
