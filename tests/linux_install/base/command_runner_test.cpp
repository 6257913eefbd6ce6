/*
 * Tests the command runner on real shell commands. run_shell_command returns a status,
 * open_command_output with close_command_output reads a command's standard output through a pipe,
 * shell_quote builds one literal word, and find_in_path locates executables. Children are
 * inspected through /proc/self for open descriptors, blocked signals, environment and working
 * directory. Both runners must agree on statuses: the exit code's low 8 bits, 127 when the command
 * cannot run, and -1 when a signal kills it.
 */
#include "linux_install/base/command_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/linux_install/base/test_support.h"

using foundation_test::read_file;
using foundation_test::TempDir;
using foundation_test::TempLog;
using foundation_test::write_file;

namespace {

// Appends only the bytes each fread actually returned, and stops at the first zero-length read.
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
  // The stream is closed through close_command_output, since that call yields the status. A null
  // stream fails the test and returns empty text.
  FILE* stream = open_command_output(command);
  EXPECT_NE(stream, nullptr) << command;
  if (!stream) return {};
  std::string text = read_all(stream);
  int code = close_command_output(stream);
  if (status) *status = code;
  return text;
}

using vx_test::ScopedEnv;

struct StatusCase {
  const char* command;
  int status;
};

class RunnerStatus : public ::testing::TestWithParam<StatusCase> {};

// Each command is run both ways, and both ways must report the same status.
TEST_P(RunnerStatus, ShellCommandAndOutputReaderAgree) {
  EXPECT_EQ(run_shell_command(GetParam().command), GetParam().status);
  // 99 is not among the expected statuses, so a status that was never written stands out.
  int status = 99;
  command_output(GetParam().command, &status);
  EXPECT_EQ(status, GetParam().status);
}

// "exit 300" gives 44 because only the low 8 bits survive (300 − 256). A missing path and an
// unknown name both give 127. A shell that kills itself gives -1 whichever signal is used.
INSTANTIATE_TEST_SUITE_P(Commands, RunnerStatus,
                         ::testing::Values(StatusCase{"true", 0}, StatusCase{"exit 1", 1}, StatusCase{"exit 300", 44},
                                           StatusCase{"/nonexistent/vx-command", 127},
                                           StatusCase{"vx-no-such-command-here", 127},
                                           StatusCase{"kill -KILL $$", -1}, StatusCase{"kill -TERM $$", -1}));

TEST(CommandRunner, OutputReadThroughPipe) {
  int status = -2;
  // 200000 bytes is more than a pipe buffers at once, so the reader has to drain while the child
  // is still writing. Exit status 3 must still come through afterwards.
  std::string big = command_output("echo first; head -c 200000 /dev/zero | tr '\\0' x; exit 3", &status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(big, "first\n" + std::string(200000, 'x'));
}

TEST(CommandRunner, StandardInputAndErrorAreDevNull) {
  TempDir dir;
  // Reading standard input ends at once; what goes to standard error is lost.
  EXPECT_EQ(command_output("cat; echo err >&2; echo end"), "end\n");
  // The same holds for run_shell_command: cat finds standard input already at its end and writes
  // an empty file.
  EXPECT_EQ(run_shell_command("cat > " + shell_quote(dir.file("in")) + "; echo x"), 0);
  EXPECT_EQ(read_file(dir.file("in")), "");
}

// close_command_output returns -1 for null and for any stream it did not open, and it does not
// close such a stream.
TEST(CommandRunner, UnknownStreamIsLeftAlone) {
  EXPECT_EQ(close_command_output(nullptr), -1);
  FILE* other = std::tmpfile();
  EXPECT_EQ(close_command_output(other), -1);
  // Still open and usable by its owner.
  EXPECT_GE(std::fputs("still open", other), 0);
  EXPECT_EQ(std::fflush(other), 0);
  // 10 is the length of "still open", which shows the stream kept its buffer and position.
  EXPECT_EQ(std::ftell(other), 10);
  std::fclose(other);
}

// Descriptors a child sees, from `ls -l /proc/self/fd` (ls's own directory
// descriptor left out): number -> target.
std::map<int, std::string> listed_descriptors(const std::string& listing) {
  std::map<int, std::string> fds;
  std::istringstream lines(listing);
  std::string line;
  // Matches the "N -> target" tail of an ls -l line; lines without an arrow, such as the "total"
  // line, are skipped.
  std::regex entry(R"((\d+) -> (.*)$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, entry)) continue;
    // rfind at position 0 works as a prefix test.
    if (m[2].str().rfind("/proc/", 0) == 0) continue;
    fds[std::stoi(m[1].str())] = m[2].str();
  }
  return fds;
}

// A directory descriptor, a pipe pair and a duplicate of the log descriptor stay open in the
// parent, all inheritable. Children of both runners must still see only descriptors 0, 1 and 2.
TEST(CommandRunner, ChildInheritsNoDescriptorAboveTwo) {
  TempDir dir;
  TempLog log;
  // Descriptors of every kind, none with close-on-exec.
  int plain = open(dir.path().c_str(), O_RDONLY);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int dup_log = dup(fileno(setup_log().file));
  ASSERT_GE(plain, 3);
  ASSERT_GE(dup_log, 3);

  std::map<int, std::string> piped = listed_descriptors(command_output("ls -l /proc/self/fd"));
  ASSERT_EQ(piped.size(), 3u);
  EXPECT_EQ(piped[0], "/dev/null");
  // For open_command_output, standard output is the pipe.
  EXPECT_EQ(piped[1].rfind("pipe:", 0), 0u);
  EXPECT_EQ(piped[2], "/dev/null");

  std::string out = dir.file("fds");
  ASSERT_EQ(run_shell_command("ls -l /proc/self/fd > " + shell_quote(out)), 0);
  std::map<int, std::string> plain_run = listed_descriptors(read_file(out));
  ASSERT_EQ(plain_run.size(), 3u);
  EXPECT_EQ(plain_run[0], "/dev/null");
  // With shell redirection, descriptor 1 is the target file itself.
  EXPECT_EQ(plain_run[1], out);
  EXPECT_EQ(plain_run[2], "/dev/null");

  for (int fd : {plain, p[0], p[1], dup_log}) close(fd);
}

TEST(CommandRunner, SignalMaskCleared) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGUSR1);
  // SIGTERM and SIGUSR1 are blocked in the parent. The child must start with an empty mask
  // (sixteen zero hex digits), and its own TERM must kill it, giving -1. The old mask is restored
  // before the checks, so a failing check does not leave the signals blocked.
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &block, &old), 0);
  std::string mask = command_output("grep SigBlk /proc/self/status");
  int killed = run_shell_command("kill -TERM $$");
  sigprocmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(mask, "SigBlk:\t0000000000000000\n");
  EXPECT_EQ(killed, -1);
}

// Children of open_command_output lose both LD_LIBRARY_PATH and NORVANE_ERROR_REPORT_FILE.
// Children of run_shell_command lose only the latter. "${X-unset}" prints "unset" only when X is
// not set at all.
TEST(CommandRunner, EnvironmentOfChildren) {
  TempDir dir;
  ScopedEnv library("LD_LIBRARY_PATH", "/vx-test-libs");
  ScopedEnv report("NORVANE_ERROR_REPORT_FILE", "/tmp/vx-report");
  ScopedEnv keep("VX_TEST_KEEP", "kept");
  const std::string show = "echo \"${LD_LIBRARY_PATH-unset} ${NORVANE_ERROR_REPORT_FILE-unset} ${VX_TEST_KEEP-unset}\"";

  EXPECT_EQ(command_output(show), "unset unset kept\n");

  std::string out = dir.file("env");
  ASSERT_EQ(run_shell_command(show + " > " + shell_quote(out)), 0);
  EXPECT_EQ(read_file(out), "/vx-test-libs unset kept\n");

  CommandOptions changes;
  // An entry without "=" removes that variable. "NAME=value" sets it, splitting at the first "="
  // only, so VX_TEST_NEW gets "a=b". NORVANE_ERROR_REPORT_FILE still ends up unset even when it is
  // given explicitly.
  changes.environment = {"VX_TEST_KEEP", "VX_TEST_NEW=a=b", "NORVANE_ERROR_REPORT_FILE=/x"};
  ASSERT_EQ(run_shell_command(show + " ${VX_TEST_NEW} > " + shell_quote(out), changes), 0);
  EXPECT_EQ(read_file(out), "/vx-test-libs unset unset a=b\n");
  // The parent's own environment is untouched.
  EXPECT_STREQ(std::getenv("NORVANE_ERROR_REPORT_FILE"), "/tmp/vx-report");
}

// The relative "out" is created inside the working directory. A missing directory gives 127, the
// same as a command that cannot run.
TEST(CommandRunner, WorkingDirectory) {
  TempDir dir;
  CommandOptions in_dir;
  in_dir.working_directory = dir.path();
  EXPECT_EQ(run_shell_command("pwd > out", in_dir), 0);
  EXPECT_EQ(read_file(dir.file("out")), dir.path() + "\n");
  in_dir.working_directory = dir.file("missing");
  EXPECT_EQ(run_shell_command("true", in_dir), 127);
}

struct QuoteCase {
  const char* text;
  const char* quoted;
};

class ShellQuote : public ::testing::TestWithParam<QuoteCase> {};

// The text is wrapped in single quotes, and each embedded ' becomes '\'' (close, escaped quote,
// reopen). The shell expands nothing inside, so the $(touch …) case comes back verbatim.
TEST_P(ShellQuote, StaysOneLiteralWord) {
  EXPECT_EQ(shell_quote(GetParam().text), GetParam().quoted);
  // The shell gives back exactly the text.
  EXPECT_EQ(command_output("printf %s " + shell_quote(GetParam().text)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Texts, ShellQuote,
                         ::testing::Values(QuoteCase{"", "''"}, QuoteCase{"plain", "'plain'"},
                                           QuoteCase{"it's", "'it'\\''s'"},
                                           QuoteCase{"$(touch /tmp/vx-x); `id` \"a\" \\ *",
                                                     "'$(touch /tmp/vx-x); `id` \"a\" \\ *'"}));

// find_in_path: a temporary directory of executables per test, under names
// no system directory holds.
class FindInPath : public ::testing::Test {
 protected:
  // Creates dir if needed and writes a one-line script with the given mode. Mode 0644 gives a file
  // that find_in_path must pass over.
  std::string make(const std::string& dir, const std::string& name, mode_t mode = 0755) {
    std::filesystem::create_directories(dir);
    std::string path = dir + "/" + name;
    write_file(path, "#!/bin/sh\n");
    chmod(path.c_str(), mode);
    return path;
  }
  // Adding the process id keeps names from colliding between test processes that run at once.
  std::string unique(const char* base) { return std::string("vx-fip-") + base + "-" + std::to_string(getpid()); }
  TempDir dir;
};

// Even when PATH points only at a directory holding its own sh, the system copy is returned.
TEST_F(FindInPath, SystemDirectoriesBeforePath) {
  make(dir.path(), "sh");
  ScopedEnv path("PATH", dir.path().c_str());
  EXPECT_EQ(find_in_path("sh"), "/bin/sh");
}

// Worked cases: "both" is found in a, the first component. not_exec in a lacks the execute bit, so
// b's copy wins. is_dir in a is a directory, so c's file is found. An empty name finds nothing.
TEST_F(FindInPath, PathComponentsInOrder) {
  std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
  std::string both = unique("both"), only_b = unique("only-b"), not_exec = unique("not-exec"), is_dir = unique("dir");
  make(a, both);
  make(b, both);
  make(b, only_b);
  make(a, not_exec, 0644);
  make(b, not_exec);
  std::filesystem::create_directories(a + "/" + is_dir);
  make(c, is_dir);
  std::string list = a + ":" + b + "/:" + c;
  ScopedEnv path("PATH", list.c_str());
  EXPECT_EQ(find_in_path(both), a + "/" + both);
  EXPECT_EQ(find_in_path(only_b), b + "/" + only_b);  // "/" not doubled
  EXPECT_EQ(find_in_path(not_exec), b + "/" + not_exec);
  EXPECT_EQ(find_in_path(is_dir), c + "/" + is_dir);
  EXPECT_EQ(find_in_path(unique("nowhere")), "");
  EXPECT_EQ(find_in_path(""), "");
}

// An empty component, whether from "::" or a leading ":", ends the search there, so b is never
// looked in.
TEST_F(FindInPath, EmptyComponentEndsList) {
  std::string a = dir.file("a"), b = dir.file("b");
  std::string name = unique("after-empty");
  make(b, name);
  std::string list = a + "::" + b;
  ScopedEnv path("PATH", list.c_str());
  EXPECT_EQ(find_in_path(name), "");
  std::string leading = ":" + b;
  ScopedEnv path2("PATH", leading.c_str());
  EXPECT_EQ(find_in_path(name), "");
}

// The answer for a name is reused while that file stays executable, even after PATH changes.
// Clearing its execute bit forces a new search, which finds b's copy. Removing that copy leaves
// nothing to find.
TEST_F(FindInPath, CachedAnswerKeptWhileExecutable) {
  std::string a = dir.file("a"), b = dir.file("b");
  std::string name = unique("cached");
  std::string first = make(a, name);
  make(b, name);
  std::string list = a + ":" + b;
  ScopedEnv path("PATH", list.c_str());
  EXPECT_EQ(find_in_path(name), first);
  {
    // The answer is cached: a changed PATH does not change it.
    ScopedEnv other("PATH", b.c_str());
    EXPECT_EQ(find_in_path(name), first);
  }
  // A stale answer is dropped and the search runs again.
  ASSERT_EQ(chmod(first.c_str(), 0644), 0);
  EXPECT_EQ(find_in_path(name), b + "/" + name);
  std::filesystem::remove(b + "/" + name);
  EXPECT_EQ(find_in_path(name), "");
}

}  // namespace
