// Inside the throwaway root: the real log file and the system directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/command_runner.h"
#include "base/setup_log.h"
#include "tests/base/test_support.h"

using foundation_test::read_file;
using foundation_test::TempDir;

namespace {

TEST(SandboxLog, LineLandsInSystemLog) {
  ASSERT_TRUE(open_setup_log());
  log_info("foundation sandbox probe %d", 42);
  close_setup_log();
  std::string log = read_file(kSetupLogPath);
  EXPECT_NE(log.find("foundation sandbox probe 42\n"), std::string::npos);
}

struct ProgramCase {
  const char* arguments;
  int status;
  const char* out;
  // Whole lines that standard error and the log hold, in this order; with
  // `exact` they are all there is.
  std::vector<std::string> err;
  std::vector<std::string> logged;
  bool exact;
};

// The lines of `text` hold `lines` in order (others may lie between them).
::testing::AssertionResult has_lines_in_order(const std::string& text, const std::vector<std::string>& lines) {
  size_t from = 0;
  for (const std::string& line : lines) {
    size_t at = from;
    for (;;) {
      at = text.find(line + "\n", at);
      if (at == std::string::npos) return ::testing::AssertionFailure() << "no line [" << line << "] in order in:\n" << text;
      if (at == 0 || text[at - 1] == '\n') break;
      ++at;
    }
    from = at + line.size() + 1;
  }
  return ::testing::AssertionSuccess();
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class SetupProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(SetupProgram, StatusOutputAndLog) {
  const ProgramCase& c = GetParam();
  TempDir dir;
  std::filesystem::remove(kSetupLogPath);
  // The setup program with its payload (catalogue, helper library).
  std::string program = std::string(VX_BINARY_DIR) + "/vxsetup";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no assembled setup program in this build";
  std::string command = "cd " + shell_quote(dir.path()) + " && " + program + " " + c.arguments + " > " +
                        shell_quote(dir.file("out")) + " 2> " + shell_quote(dir.file("err"));
  EXPECT_EQ(run_shell_command(command), c.status);
  EXPECT_EQ(read_file(dir.file("out")), c.out);
  if (c.exact) {
    EXPECT_EQ(read_file(dir.file("err")), joined_lines(c.err));
    EXPECT_EQ(read_file(kSetupLogPath), joined_lines(c.logged));
  } else {
    EXPECT_TRUE(has_lines_in_order(read_file(dir.file("err")), c.err));
    EXPECT_TRUE(has_lines_in_order(read_file(kSetupLogPath), c.logged));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SetupProgram,
    ::testing::Values(ProgramCase{"--version", 0, "10.0.11345\n", {}, {}, true},
                      // An unattended run without --id stops at the component
                      // choice, after the session was made.
                      ProgramCase{"--auto",
                                  1,
                                  "Initializing...Done\n",
                                  {"Component ids not specified"},
                                  {"Unattended install mode.", "Component ids not specified"},
                                  false}));

struct OrderCase {
  std::vector<std::string> dirs;  // holding an executable, in any order
  std::string expected;
};

// On a merged /usr, /sbin and /bin are links to /usr/sbin and /usr/bin: a
// file placed in /usr/sbin is found first as /sbin/NAME.
std::string found_as(const std::string& dir) {
  for (const char* alias : {"/sbin", "/bin"}) {
    std::error_code ec;
    if (std::filesystem::equivalent(alias, "/usr" + std::string(alias), ec) && dir == "/usr" + std::string(alias) + "/")
      return std::string(alias) + "/";
  }
  return dir;
}

class SystemSearchOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SystemSearchOrder, FirstSystemDirectoryWins) {
  static int round = 0;
  std::string name = "vx-order-" + std::to_string(++round);
  for (const std::string& dir : GetParam().dirs) {
    std::string path = dir + name;
    foundation_test::write_file(path, "#!/bin/sh\n");
    chmod(path.c_str(), 0755);
  }
  EXPECT_EQ(find_in_path(name), found_as(GetParam().expected) + name);
  for (const std::string& dir : GetParam().dirs) std::filesystem::remove(dir + name);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, SystemSearchOrder,
    ::testing::Values(OrderCase{{"/usr/local/bin/", "/usr/local/sbin/"}, "/usr/local/sbin/"},
                      OrderCase{{"/usr/local/bin/", "/usr/bin/"}, "/usr/bin/"},
                      OrderCase{{"/usr/bin/", "/usr/local/sbin/"}, "/usr/local/sbin/"},
                      OrderCase{{"/usr/local/sbin/", "/usr/sbin/"}, "/usr/sbin/"},
                      OrderCase{{"/usr/local/bin/"}, "/usr/local/bin/"}));

// A cached answer stands while its file is executable; a stale one is
// dropped and the search runs again. The caller's PATH plays no part.
TEST(FindInPathCache, KeptWhileExecutable) {
  std::string name = "vx-cached-" + std::to_string(getpid());
  std::string first = "/usr/local/sbin/" + name;
  std::string second = "/usr/local/bin/" + name;
  for (const std::string& path : {first, second}) {
    foundation_test::write_file(path, "#!/bin/sh\n");
    chmod(path.c_str(), 0755);
  }
  vx_test::ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(find_in_path(name), first);
  ASSERT_EQ(chmod(first.c_str(), 0644), 0);
  EXPECT_EQ(find_in_path(name), second);
  std::filesystem::remove(second);
  EXPECT_EQ(find_in_path(name), "");
  std::filesystem::remove(first);
}

}  // namespace
