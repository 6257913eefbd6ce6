// Inside the throwaway root: the real log file and the system directories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "linux_install/command_runner.h"
#include "linux_install/setup_log.h"
#include "tests/foundation/test_support.h"

using foundation_test::read_file;
using foundation_test::TempDir;

namespace {

// The log is opened at its default location, since no path is passed. After close_setup_log, the
// formatted line must appear in kSetupLogPath ending with a newline.
TEST(SandboxLog, LineLandsInSystemLog) {
  ASSERT_TRUE(open_setup_log());
  log_info("foundation sandbox probe %d", 42);
  close_setup_log();
  std::string log = read_file(kSetupLogPath);
  EXPECT_NE(log.find("foundation sandbox probe 42\n"), std::string::npos);
}

// One run of the bare setup program: its arguments, the expected exit status, and the exact
// standard output, standard error and log contents.
struct ProgramCase {
  const char* arguments;
  int status;
  const char* out;
  const char* err;
  const char* logged;
};

class SetupProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(SetupProgram, StatusOutputAndLog) {
  const ProgramCase& c = GetParam();
  TempDir dir;
  // Removing the log first means whatever it holds afterwards was written by this run.
  std::filesystem::remove(kSetupLogPath);
  // The program loads its catalogue before main: give it a loose one in its
  // working directory.
  std::string command = "cd " + shell_quote(dir.path()) + " && cp " +
                        shell_quote(std::string(VX_BINARY_DIR) + "/product/vxsetup_linux.msg") + " . && " +
                        std::string(VX_BINARY_DIR) + "/vxsetup-bare " + c.arguments + " > " +
                        shell_quote(dir.file("out")) + " 2> " + shell_quote(dir.file("err"));
  // The status of the whole "&&" chain is the status of the last command, so a failed cd or cp
  // shows up here too.
  EXPECT_EQ(run_shell_command(command), c.status);
  EXPECT_EQ(read_file(dir.file("out")), c.out);
  EXPECT_EQ(read_file(dir.file("err")), c.err);
  EXPECT_EQ(read_file(kSetupLogPath), c.logged);
}

const char* kNotBuilt = "This build of the setup program cannot install: its installation steps are not built.\n";

// --version writes only to standard output and logs nothing. --auto exits with 1 and puts the same
// message both on standard error and in the log.
INSTANTIATE_TEST_SUITE_P(Runs, SetupProgram,
                         ::testing::Values(ProgramCase{"--version", 0, "10.0.11345\n", "", ""},
                                           // Nothing pretends to install yet.
                                           ProgramCase{"--auto", 1, "", kNotBuilt, kNotBuilt}));

struct OrderCase {
  std::vector<std::string> dirs;  // holding an executable, in any order
  // Directory that find_in_path must report, before any merged-/usr aliasing is applied.
  std::string expected;
};

// On a merged /usr, /sbin and /bin are links to /usr/sbin and /usr/bin: a
// file placed in /usr/sbin is found first as /sbin/NAME.
std::string found_as(const std::string& dir) {
  // The error_code overload of equivalent returns false instead of throwing when either path is
  // missing. Example: on a merged /usr, "/usr/sbin/" maps to "/sbin/".
  for (const char* alias : {"/sbin", "/bin"}) {
    std::error_code ec;
    if (std::filesystem::equivalent(alias, "/usr" + std::string(alias), ec) && dir == "/usr" + std::string(alias) + "/")
      return std::string(alias) + "/";
  }
  return dir;
}

class SystemSearchOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SystemSearchOrder, FirstSystemDirectoryWins) {
  // The counter gives each case its own file name (vx-order-1, vx-order-2, …), so no case can meet
  // a file or an earlier answer left by another.
  static int round = 0;
  std::string name = "vx-order-" + std::to_string(++round);
  for (const std::string& dir : GetParam().dirs) {
    std::string path = dir + name;
    foundation_test::write_file(path, "#!/bin/sh\n");
    // Without the execute bits, find_in_path would not accept the file.
    chmod(path.c_str(), 0755);
  }
  EXPECT_EQ(find_in_path(name), found_as(GetParam().expected) + name);
  for (const std::string& dir : GetParam().dirs) std::filesystem::remove(dir + name);
}

// The pairs fix the precedence: /usr/local/sbin before /usr/local/bin, /usr/bin before
// /usr/local/bin, /usr/local/sbin before /usr/bin, and /usr/sbin before /usr/local/sbin.
INSTANTIATE_TEST_SUITE_P(
    Directories, SystemSearchOrder,
    ::testing::Values(OrderCase{{"/usr/local/bin/", "/usr/local/sbin/"}, "/usr/local/sbin/"},
                      OrderCase{{"/usr/local/bin/", "/usr/bin/"}, "/usr/bin/"},
                      OrderCase{{"/usr/bin/", "/usr/local/sbin/"}, "/usr/local/sbin/"},
                      OrderCase{{"/usr/local/sbin/", "/usr/sbin/"}, "/usr/sbin/"},
                      OrderCase{{"/usr/local/bin/"}, "/usr/local/bin/"}));

}  // namespace
