/*
 * Tests the command runner: run_shell_command, the open_command_output and close_command_output
 * pair, shell_quote, find_in_path, allowed_environment and restrict_process_environment. The
 * status cases check that both ways of running a command report the same exit codes, 127 for a
 * command not found and -1 for a shell killed by a signal. Other tests look at what a child gets
 * from the test process: only descriptors 0 to 2, standard input and error on /dev/null, an empty
 * signal mask, a chosen working directory and a cut-down environment with a fixed PATH.
 * Parameterised rows plant startup files, exported functions and PATH entries that would touch a
 * marker file, then check that nothing ran. Tests that change process-wide state run in a
 * death-test child.
 */
#include "base/command_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "tests/base/test_support.h"
#include "tests/support/without_syscalls.h"

using foundation_test::read_file;
using foundation_test::TempDir;
using foundation_test::TempLog;
using foundation_test::write_file;

namespace {

// Reads until fread returns 0, so an error and the end of the stream both end the text here.
std::string read_all(FILE* stream) {
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  return text;
}

// Output of a command read through open_command_output; status through
// close_command_output.
std::string command_output(const std::string& command, int* status = nullptr) {
  // A null stream counts as a test failure and gives empty text; *status then keeps the value the
  // caller put there.
  FILE* stream = open_command_output(command);
  EXPECT_NE(stream, nullptr) << command;
  if (!stream) return {};
  std::string text = read_all(stream);
  // Closing gives the command's status, which the status cases compare with run_shell_command's.
  int code = close_command_output(stream);
  if (status) *status = code;
  return text;
}

using vx_test::ScopedEnv;

// Changes the working directory for one scope.
class WorkingDirectoryScope {
 public:
  explicit WorkingDirectoryScope(const std::string& path) {
    char here[4096];
    // When getcwd fails, old_ stays empty and the destructor does not change back.
    if (getcwd(here, sizeof here)) old_ = here;
    EXPECT_EQ(chdir(path.c_str()), 0) << path;
  }
  ~WorkingDirectoryScope() {
    if (!old_.empty()) {
      EXPECT_EQ(chdir(old_.c_str()), 0);
    }
  }

 private:
  std::string old_;
};

// One command and the status that both runners must report for it.
struct StatusCase {
  const char* command;
  int status;
};

class RunnerStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RunnerStatus, ShellCommandAndOutputReaderAgree) {
  EXPECT_EQ(run_shell_command(GetParam().command), GetParam().status);
  int status = 99;
  command_output(GetParam().command, &status);
  EXPECT_EQ(status, GetParam().status);
}

// exit 300 gives 44 because the shell keeps only the low eight bits (300 - 256); a missing command
// gives 127 whether named by path or looked up; a shell that kills itself with $$ is reported as
// -1.
INSTANTIATE_TEST_SUITE_P(Commands, RunnerStatus,
                         ::testing::Values(StatusCase{"true", 0}, StatusCase{"exit 1", 1}, StatusCase{"exit 300", 44},
                                           StatusCase{"/nonexistent/vx-command", 127},
                                           StatusCase{"vx-no-such-command-here", 127},
                                           StatusCase{"kill -KILL $$", -1}, StatusCase{"kill -TERM $$", -1}));

TEST(CommandRunner, OutputReadThroughPipe) {
  int status = -2;
  // 200000 bytes are more than a default Linux pipe buffer holds, so the command only finishes if
  // the reader drains the pipe while it writes; the status 3 must still come through after it.
  std::string big = command_output("echo first; head -c 200000 /dev/zero | tr '\\0' x; exit 3", &status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(big, "first\n" + std::string(200000, 'x'));
}

TEST(CommandRunner, StandardInputAndErrorAreDevNull) {
  TempDir dir;
  // Reading standard input ends at once; what goes to standard error is lost.
  EXPECT_EQ(command_output("cat; echo err >&2; echo end"), "end\n");
  // cat copies the empty standard input into the file, so the file is created but empty.
  EXPECT_EQ(run_shell_command("cat > " + shell_quote(dir.file("in")) + "; echo x"), 0);
  EXPECT_EQ(read_file(dir.file("in")), "");
}

TEST(CommandRunner, UnknownStreamIsLeftAlone) {
  // close_command_output takes only streams from open_command_output: null and a stream from
  // tmpfile both give -1.
  EXPECT_EQ(close_command_output(nullptr), -1);
  FILE* other = std::tmpfile();
  EXPECT_EQ(close_command_output(other), -1);
  // Still open and usable by its owner.
  EXPECT_GE(std::fputs("still open", other), 0);
  EXPECT_EQ(std::fflush(other), 0);
  // 10 is the length of "still open", so the write reached the file at the expected position.
  EXPECT_EQ(std::ftell(other), 10);
  std::fclose(other);
}

// Descriptors a child sees, from `ls -l /proc/self/fd` (ls's own directory
// descriptor left out): number -> target.
std::map<int, std::string> listed_descriptors(const std::string& listing) {
  std::map<int, std::string> fds;
  std::istringstream lines(listing);
  std::string line;
  // The number and target at the end of an ls -l line; lines without an arrow, such as the total
  // line, do not match.
  std::regex entry(R"((\d+) -> (.*)$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, entry)) continue;
    // Targets under /proc/ are dropped, which removes ls's own descriptor for the directory it
    // lists.
    if (m[2].str().rfind("/proc/", 0) == 0) continue;
    fds[std::stoi(m[1].str())] = m[2].str();
  }
  return fds;
}

// Opens a directory, a pipe and a duplicate of the setup log, none close-on-exec, then checks that
// neither runner passes any of them on.
void expect_no_descriptor_above_two() {
  TempDir dir;
  TempLog log;
  // Descriptors of every kind, none with close-on-exec.
  int plain = open(dir.path().c_str(), O_RDONLY);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int dup_log = dup(fileno(setup_log().file));
  // Numbers of 3 or more make sure these would show up in the child's listing if they were
  // inherited.
  ASSERT_GE(plain, 3);
  ASSERT_GE(dup_log, 3);

  std::map<int, std::string> piped = listed_descriptors(command_output("ls -l /proc/self/fd"));
  // Exactly three entries: the output reader gives its child /dev/null for input and error and the
  // pipe for output.
  ASSERT_EQ(piped.size(), 3u);
  EXPECT_EQ(piped[0], "/dev/null");
  EXPECT_EQ(piped[1].rfind("pipe:", 0), 0u);
  EXPECT_EQ(piped[2], "/dev/null");

  std::string out = dir.file("fds");
  // Here the shell redirects descriptor 1 to the file out, while 0 and 2 are still /dev/null.
  ASSERT_EQ(run_shell_command("ls -l /proc/self/fd > " + shell_quote(out)), 0);
  std::map<int, std::string> plain_run = listed_descriptors(read_file(out));
  ASSERT_EQ(plain_run.size(), 3u);
  EXPECT_EQ(plain_run[0], "/dev/null");
  EXPECT_EQ(plain_run[1], out);
  EXPECT_EQ(plain_run[2], "/dev/null");

  for (int fd : {plain, p[0], p[1], dup_log}) close(fd);
}

TEST(CommandRunner, ChildInheritsNoDescriptorAboveTwo) { expect_no_descriptor_above_two(); }

// The same on a kernel without close_range (before 5.9): the child closes
// them one by one.
TEST(CommandRunner, ChildInheritsNoDescriptorAboveTwoWithoutCloseRange) {
  // The refusal is set up inside the death-test child, so the test process keeps close_range; exit
  // code 2 means it could not be set up, 1 that a check failed.
  EXPECT_EXIT(
      {
        if (!refuse_syscalls({SYS_close_range})) std::_Exit(2);
        expect_no_descriptor_above_two();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(CommandRunner, SignalMaskCleared) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGUSR1);
  // SIGTERM and SIGUSR1 are blocked in the test process before the commands start; the child must
  // show an all-zero SigBlk, and a SIGTERM it sends itself must kill it, giving -1.
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &block, &old), 0);
  std::string mask = command_output("grep SigBlk /proc/self/status");
  int killed = run_shell_command("kill -TERM $$");
  // The old mask comes back before the checks, so a failed expectation leaves the test process as
  // it was.
  sigprocmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(mask, "SigBlk:\t0000000000000000\n");
  EXPECT_EQ(killed, -1);
}

TEST(CommandRunner, EnvironmentOfChildren) {
  TempDir dir;
  ScopedEnv library("LD_LIBRARY_PATH", "/vx-test-libs");
  ScopedEnv report("NORVANE_ERROR_REPORT_FILE", "/tmp/vx-report");
  ScopedEnv keep("LC_MESSAGES", "kept");
  // ${NAME-unset} prints unset only when the variable is not set at all; an empty value would show
  // as an empty word.
  const std::string show = "echo \"${LD_LIBRARY_PATH-unset} ${NORVANE_ERROR_REPORT_FILE-unset} ${LC_MESSAGES-unset}\"";

  // LD_LIBRARY_PATH and the report-file variable are cut from the output reader's child, while
  // LC_MESSAGES, an allowed name, passes.
  EXPECT_EQ(command_output(show), "unset unset kept\n");

  // No command inherits the loader's variables, the output readers' or any
  // other (formerly LD_LIBRARY_PATH reached run_shell_command's children).
  std::string out = dir.file("env");
  ASSERT_EQ(run_shell_command(show + " > " + shell_quote(out)), 0);
  EXPECT_EQ(read_file(out), "unset unset kept\n");

  CommandOptions changes;
  // A bare name removes that variable and NAME=value sets one, split at the first '=' so
  // VX_TEST_NEW gets a=b; an explicit NORVANE_ERROR_REPORT_FILE=/x still does not reach the
  // command.
  changes.environment = {"LC_MESSAGES", "VX_TEST_NEW=a=b", "NORVANE_ERROR_REPORT_FILE=/x"};
  ASSERT_EQ(run_shell_command(show + " ${VX_TEST_NEW} > " + shell_quote(out), changes), 0);
  EXPECT_EQ(read_file(out), "unset unset unset a=b\n");
  // The parent's own environment is untouched.
  EXPECT_STREQ(std::getenv("NORVANE_ERROR_REPORT_FILE"), "/tmp/vx-report");
}

TEST(CommandRunner, WorkingDirectory) {
  TempDir dir;
  CommandOptions in_dir;
  in_dir.working_directory = dir.path();
  EXPECT_EQ(run_shell_command("pwd > out", in_dir), 0);
  EXPECT_EQ(read_file(dir.file("out")), dir.path() + "\n");
  in_dir.working_directory = dir.file("missing");
  // A working directory that does not exist gives 127, the same status as a command not found.
  EXPECT_EQ(run_shell_command("true", in_dir), 127);
}

struct QuoteCase {
  const char* text;
  const char* quoted;
};

class ShellQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ShellQuote, StaysOneLiteralWord) {
  EXPECT_EQ(shell_quote(GetParam().text), GetParam().quoted);
  // The shell gives back exactly the text.
  EXPECT_EQ(command_output("printf %s " + shell_quote(GetParam().text)), GetParam().text);
}

// A single quote becomes '\'' (close the quotes, an escaped quote, reopen); $( ), backquotes,
// double quotes, backslashes and * stay literal inside single quotes, and the empty text becomes
// ''.
INSTANTIATE_TEST_SUITE_P(Texts, ShellQuote,
                         ::testing::Values(QuoteCase{"", "''"}, QuoteCase{"plain", "'plain'"},
                                           QuoteCase{"it's", "'it'\\''s'"},
                                           QuoteCase{"$(touch /tmp/vx-x); `id` \"a\" \\ *",
                                                     "'$(touch /tmp/vx-x); `id` \"a\" \\ *'"}));

// find_in_path: a temporary directory of executables per test, under names
// no system directory holds.
class FindInPath : public ::testing::Test {
 protected:
  // Writes a minimal shell script with the given mode, creating the directory first when it is
  // missing.
  std::string make(const std::string& dir, const std::string& name, mode_t mode = 0755) {
    std::filesystem::create_directories(dir);
    std::string path = dir + "/" + name;
    write_file(path, "#!/bin/sh\n");
    chmod(path.c_str(), mode);
    return path;
  }
  // The process id keeps the name distinct between test runs going on at the same time.
  std::string unique(const char* base) { return std::string("vx-fip-") + base + "-" + std::to_string(getpid()); }
  TempDir dir;
};

TEST_F(FindInPath, SystemDirectoriesBeforePath) {
  make(dir.path(), "sh");
  ScopedEnv path("PATH", dir.path().c_str());
  // A planted sh in the caller's PATH does not replace /bin/sh.
  EXPECT_EQ(find_in_path("sh"), "/bin/sh");
}

// The caller's PATH is never searched, whatever it holds: a directory of
// executables, an empty entry or "." (the working directory), before or
// after the system's. (The order of the system directories and the cache:
// foundation_sandbox_test.cpp.)
class FindInPathIgnores : public FindInPath, public ::testing::WithParamInterface<const char*> {};

TEST_P(FindInPathIgnores, TheCallersPath) {
  std::string a = dir.file("a");
  std::string name = unique("planted");
  make(a, name);
  std::string list = GetParam();
  // Each DIR in the row becomes the planted directory a.
  for (size_t at; (at = list.find("DIR")) != std::string::npos;) list.replace(at, 3, a);
  ScopedEnv path("PATH", list.c_str());
  // The working directory is the planted one as well, so the '.' and empty-entry rows would find
  // the name if the working directory were searched.
  WorkingDirectoryScope here(a);
  EXPECT_EQ(find_in_path(name), "");
  EXPECT_EQ(find_in_path("sh"), "/bin/sh");
}

// Rows: the directory alone, with a trailing slash, after a system directory, an empty entry first
// or in the middle, and '.' alone or after /usr/bin.
INSTANTIATE_TEST_SUITE_P(Paths, FindInPathIgnores,
                         ::testing::Values("DIR", "DIR/", "/usr/bin:DIR", ":/usr/bin", "/usr/bin::/bin", ".",
                                           "/usr/bin:."));

TEST_F(FindInPath, EmptyNameFindsNothing) { EXPECT_EQ(find_in_path(""), ""); }

// The shell's start-up and tracing variables, exported functions and the
// loader's variables of the caller reach no command: each row plants what
// would run code (touching a marker) or show itself, and the command must
// neither run it nor see it.
struct UnsafeCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> variables;  // MARKER and DIR are replaced
  // STARTUP, MARKER and DIR in the command are replaced as well, by fill in the test.
  std::string command;
  // What both runners must print: the variable shown as unset, or the planted code having no
  // effect.
  std::string expected_output;
};

class UnsafeEnvironment : public ::testing::TestWithParam<UnsafeCase> {};

TEST_P(UnsafeEnvironment, ReachesNoCommand) {
  const UnsafeCase& c = GetParam();
  TempDir dir;
  std::string marker = dir.file("marker");
  std::string planted = dir.file("bin");
  std::filesystem::create_directories(planted);
  // A program that runs when a command is looked up in the planted directory.
  write_file(planted + "/vx-planted", "#!/bin/sh\ntouch " + shell_quote(marker) + "\n");
  chmod((planted + "/vx-planted").c_str(), 0755);
  // The startup file also touches the marker, for the rows that name it in BASH_ENV or ENV.
  write_file(dir.file("startup"), "touch " + shell_quote(marker) + "\n");
  // Replaces every MARKER, STARTUP and DIR in a text with this test's paths.
  auto fill = [&](std::string text) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"MARKER", marker}, {"STARTUP", dir.file("startup")},
                                   {"DIR", planted}})
      for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
  };
  std::vector<std::unique_ptr<ScopedEnv>> set;
  // Each variable stays set until set is destroyed at the end of the test.
  for (const auto& [name, value] : c.variables) set.push_back(std::make_unique<ScopedEnv>(name.c_str(), fill(value).c_str()));
  // Working in the planted directory makes an empty PATH entry or '.' point at it.
  WorkingDirectoryScope here(planted);

  EXPECT_EQ(command_output(fill(c.command)), c.expected_output) << c.what;
  std::string out = dir.file("out");
  (void)run_shell_command(fill(c.command) + " > " + shell_quote(out));
  EXPECT_EQ(read_file(out), c.expected_output) << c.what;
  // The marker is checked after both runners have run the row, so code run by either one shows
  // here.
  EXPECT_FALSE(std::filesystem::exists(marker)) << c.what << ": planted code ran";
}

// The exported-function row runs true, which must give 0 without the planted body touching the
// marker; in the PATH row the child sees the fixed system PATH instead of DIR.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnsafeEnvironment,
    ::testing::Values(
        UnsafeCase{"BASH_ENV sourced before the command", {{"BASH_ENV", "STARTUP"}}, "echo ran", "ran\n"},
        UnsafeCase{"ENV", {{"ENV", "STARTUP"}}, "echo ${ENV-unset}", "unset\n"},
        UnsafeCase{"xtrace switched on through SHELLOPTS (with a PS4 that runs code)",
                   {{"SHELLOPTS", "xtrace"}, {"PS4", "$(touch MARKER)"}},
                   "case $- in *x*) echo traced;; *) echo clean;; esac",
                   "clean\n"},
        UnsafeCase{"BASHOPTS", {{"BASHOPTS", "extglob"}}, "shopt -q extglob && echo on || echo off", "off\n"},
        UnsafeCase{"CDPATH", {{"CDPATH", "DIR"}}, "echo \"${CDPATH-unset}\"", "unset\n"},
        UnsafeCase{"GLOBIGNORE", {{"GLOBIGNORE", "*"}}, "echo \"${GLOBIGNORE-unset}\"", "unset\n"},
        UnsafeCase{"an exported function shadowing a command",
                   {{"BASH_FUNC_true%%", "() { touch MARKER; }"}},
                   "true; echo $?",
                   "0\n"},
        UnsafeCase{"the loader's variables",
                   {{"LD_PRELOAD", "/nonexistent/vx-preload.so"}, {"LD_AUDIT", "/nonexistent/vx-audit.so"}},
                   "echo ${LD_PRELOAD-unset} ${LD_AUDIT-unset}",
                   "unset unset\n"},
        UnsafeCase{"a planted directory first in PATH", {{"PATH", "DIR:/usr/bin:/bin"}}, "vx-planted; echo $?", "127\n"},
        UnsafeCase{"an empty PATH entry (the working directory)", {{"PATH", ":/usr/bin:/bin"}}, "vx-planted; echo $?",
                   "127\n"},
        UnsafeCase{"PATH itself", {{"PATH", "DIR"}}, "echo $PATH", "/usr/sbin:/usr/bin:/sbin:/bin\n"}));

// What a command (and the program itself) keeps of an environment: the
// allowed variables with plain values; PATH always the system's.
struct EnvironmentCase {
  const char* what;
  std::vector<const char*> given;
  std::vector<std::string> kept;
};

class AllowedEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(AllowedEnvironment, KeepsThePlainAllowedVariablesAndFixesPath) {
  std::vector<const char*> entries = GetParam().given;
  // allowed_environment reads a null-terminated array, as environ is.
  entries.push_back(nullptr);
  std::vector<std::string> expected = GetParam().kept;
  // PATH is always appended last, with the system's value, whatever PATH entries were given.
  expected.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
  EXPECT_EQ(allowed_environment(entries.data()), expected) << GetParam().what;
}

// Repeated allowed names are all kept in order (the three TZ rows). Values are judged by shape:
// locale names that are paths or hold $( ) go, as do an empty or path-like TERM, a TZ naming a
// file path, COLUMNS or LINES that are not plain numbers of limited size, a relative HOME and a
// USER with a space.
INSTANTIATE_TEST_SUITE_P(
    Entries, AllowedEnvironment,
    ::testing::Values(
        EnvironmentCase{"nothing", {}, {}},
        EnvironmentCase{"the allowed ones",
                        {"HOME=/root", "PATH=/home/u/bin:/usr/bin", "LANG=C.UTF-8", "PATH=.", "LC_ALL=de_DE.ISO-8859-1",
                         "LC_MESSAGES=sr_RS@latin", "LANGUAGE=de:en_GB", "TERM=xterm-256color", "USER=root",
                         "LOGNAME=root", "TZ=Europe/Berlin", "TZ=:America/New_York", "TZ=CET-1CEST", "COLUMNS=80",
                         "LINES=24"},
                        {"HOME=/root", "LANG=C.UTF-8", "LC_ALL=de_DE.ISO-8859-1", "LC_MESSAGES=sr_RS@latin",
                         "LANGUAGE=de:en_GB", "TERM=xterm-256color", "USER=root", "LOGNAME=root", "TZ=Europe/Berlin",
                         "TZ=:America/New_York", "TZ=CET-1CEST", "COLUMNS=80", "LINES=24"}},
        EnvironmentCase{"what libraries and compilers read in-process or in children",
                        {"RPM_CONFIGDIR=/home/u/rpm", "ICU_DATA=/home/u/icu", "NEWT_COLORS_FILE=/home/u/fifo",
                         "NEWT_COLORS=root=red", "COMPILER_PATH=/home/u", "GCC_EXEC_PREFIX=/home/u/", "MAKEFILES=/home/u/mk",
                         "LUA_PATH=/home/u/?.lua", "LUA_CPATH=/home/u/?.so", "TERMINFO=/home/u/ti", "TMPDIR=/home/u",
                         "LOCPATH=/home/u/locale", "NLSPATH=/home/u/%N"},
                        {}},
        EnvironmentCase{"the shell's and the loader's",
                        {"LD_LIBRARY_PATH=/x", "LD_PRELOAD=/y", "BASH_ENV=/b", "ENV=/e", "SHELLOPTS=xtrace", "PS4=$(id)",
                         "IFS=x", "CDPATH=/c", "GLOBIGNORE=*", "BASH_FUNC_rpm%%=() { id; }",
                         "NORVANE_ERROR_REPORT_FILE=/r", "ENVIRONMENT=x"},
                        {}},
        EnvironmentCase{"allowed names with values of the wrong shape",
                        {"LANG=/home/u/locale", "LC_ALL=../../home/u", "LC_CTYPE=$(id)", "TERM=../../home/u/ti",
                         "TERM=", "TZ=/home/u/zone", "TZ=:/home/u/zone", "TZ=../../../home/u/zone", "COLUMNS=80x",
                         "LINES=99999999", "HOME=relative", "USER=a b", "LANGUAGE=de/../x"},
                        {}},
        EnvironmentCase{"the test seams' own, in a test build",
                        {"VXSETUP_TEST_STOP_AT=3", "VX_STANDIN_DIR=/s"},
                        {"VXSETUP_TEST_STOP_AT=3", "VX_STANDIN_DIR=/s"}}));

// The process's own environment is cut the same way, so that what the
// libraries read in-process and what it starts by other means (popen) see
// no more. In a process of its own: the test's environment is not to be
// changed.
int check_process_environment() {
  // Plants dropped and kept variables, cuts the environment, then returns a distinct code for each
  // failed check, so the death test's exit code tells which check failed.
  setenv("BASH_ENV", "/nonexistent/startup", 1);
  setenv("LD_LIBRARY_PATH", "/vx-test-libs", 1);
  setenv("BASH_FUNC_vx%%", "() { :; }", 1);
  setenv("PATH", "/home/u/bin:.", 1);
  setenv("RPM_CONFIGDIR", "/home/u/rpm", 1);
  setenv("ICU_DATA", "/home/u/icu", 1);
  setenv("LANG", "C.UTF-8", 1);
  // The returned list must name each removed variable and must not name LANG, which stays set.
  std::vector<std::string> dropped = restrict_process_environment();
  if (getenv("BASH_ENV") || getenv("LD_LIBRARY_PATH") || getenv("BASH_FUNC_vx%%")) return 1;
  if (getenv("RPM_CONFIGDIR") || getenv("ICU_DATA")) return 2;
  if (std::string(getenv("PATH")) != kCommandPath) return 3;
  if (!getenv("LANG")) return 4;
  for (const char* name : {"BASH_ENV", "LD_LIBRARY_PATH", "BASH_FUNC_vx%%", "RPM_CONFIGDIR", "ICU_DATA"})
    if (std::find(dropped.begin(), dropped.end(), name) == dropped.end()) return 5;
  if (std::find(dropped.begin(), dropped.end(), "LANG") != dropped.end()) return 6;
  return 0;
}

TEST(CommandRunner, ProcessEnvironmentCutToTheAllowList) {
  // The threadsafe style re-runs the test binary for the child instead of only forking, so setenv
  // in the child leaves the test process alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit makes the check's return value the child's exit code; only 0 passes.
  EXPECT_EXIT(std::exit(check_process_environment()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
