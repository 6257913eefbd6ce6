// The uninstaller's launcher run as a shell script, with payload texts that a
// shell would otherwise read as code (the brand, the product's directories)
// and arguments that must arrive as they were given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/command_runner.h"
#include "linux_install/system/uninstaller_files.h"
#include "tests/linux_install/system/system_test_support.h"

namespace {

using namespace system_test;

struct LauncherCase {
  const char* what;
  std::string brand;   // the directory names below the test's directory
  std::string family;
  std::string uninstall;
};

void PrintTo(const LauncherCase& c, std::ostream* os) { *os << c.what; }

class Launcher : public ::testing::TestWithParam<LauncherCase> {};

TEST_P(Launcher, PathsAreLiteralAndArgumentsPassWordForWord) {
  const LauncherCase& c = GetParam();
  TempDir dir;
  std::string brand = dir.file(c.brand), family = dir.file(c.family), uninstall = dir.file(c.uninstall);
  std::filesystem::create_directories(uninstall);
  // The copy of the program: prints its library path and each argument on
  // a line of its own.
  make_executable(uninstall + "/uninstall-bin",
                  "#!/bin/sh\nprintf '%s\\n' \"$LD_LIBRARY_PATH\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  std::string launcher = dir.file("uninstall");
  make_executable(launcher, uninstaller_launcher_text(brand, family, uninstall));
  // Started from a directory of its own, where "$(touch owned)" would leave
  // its trace; with a start-up file that root's shell must not read.
  std::string work = dir.file("work");
  std::filesystem::create_directories(work);
  write_file(dir.file("startup"), "touch " + shell_quote(work + "/owned-by-bash-env") + "\n");
  std::string command = "cd " + shell_quote(work) + " && BASH_ENV=" + shell_quote(dir.file("startup")) + " " +
                        shell_quote(launcher) + " 'two words' '$(touch owned)' '*' '' \"it's\" > " +
                        shell_quote(dir.file("out")) + " 2>&1";
  int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << read_file(dir.file("out"));
  EXPECT_EQ(read_file(dir.file("out")),
            brand + "/system_libs:" + family + "/Common\n[two words]\n[$(touch owned)]\n[*]\n[]\n[it's]\n");
  EXPECT_TRUE(std::filesystem::is_empty(work)) << "something ran in " << work;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Launcher,
    ::testing::Values(LauncherCase{"plain names", "Norvane", "Norvane/HarborFamily", "Norvane/HarborSuite/uninstall"},
                      LauncherCase{"blanks", "Nor vane", "Nor vane/Harbor Family", "Nor vane/Harbor Suite/uninstall"},
                      LauncherCase{"a command substitution", "Norvane$(touch${IFS}owned)",
                                   "Norvane$(touch${IFS}owned)/F", "Norvane$(touch${IFS}owned)/P/uninstall"},
                      LauncherCase{"quotes and backquotes", "Nor'vane\"`touch owned`",
                                   "Nor'vane\"`touch owned`/F;touch owned", "Nor'vane\"`touch owned`/P/uninstall"}));

}  // namespace
