// build_kernel_module and test_compile with the DKMS stand-in, scripted
// builds of their own, and compilers of the test's choosing.
#include <gtest/gtest.h>
#include <glob.h>
#include <signal.h>

#include <algorithm>

#include "tests/linux_install/system/sandbox_support.h"

namespace {

using namespace system_test;

// Collects every path matching /tmp/vxsetup.*, the working directories of the compile check; glob
// returns nonzero when nothing matches, so the list is then empty.
std::vector<std::string> compile_directories() {
  std::vector<std::string> found;
  glob_t matches;
  if (glob("/tmp/vxsetup.*", 0, nullptr, &matches) == 0) {
    for (size_t i = 0; i < matches.gl_pathc; ++i) found.emplace_back(matches.gl_pathv[i]);
  }
  globfree(&matches);
  return found;
}

// Each test starts with no leftover compile directories and no kernel config file under /boot, so
// the directory counts and --config arguments checked below come only from what the test itself
// creates.
class ModuleBuild : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    // The error_code overloads never throw, so paths that do not exist are simply skipped.
    std::error_code ignored;
    for (const std::string& d : compile_directories()) std::filesystem::remove_all(d, ignored);
    std::filesystem::remove(std::string("/boot/config-") + kTestRelease, ignored);
    std::filesystem::remove("/boot/vmlinuz.config", ignored);
  }
  // A DKMS whose build does what `body` says.
  void scripted_dkms(const std::string& body) { make_executable("/usr/sbin/dkms", "#!/bin/sh\n" + body); }
  // Runs build_kernel_module with the fixture's facts and dialogs and returns its status, which
  // the tests below read as 0 for success.
  int build(const char* module, const char* version) { return build_kernel_module(module, version, *facts_, dialogs_); }
};

// A passing check reports no problem and leaves no working directory behind.
TEST_F(ModuleBuild, WorkingCompilerLeavesNothingBehind) {
  std::optional<std::string> problem = test_compile(*facts_);
  EXPECT_FALSE(problem) << *problem;
  EXPECT_TRUE(compile_directories().empty());
}

TEST_F(ModuleBuild, NoCompilerGivesTheInstallHint) {
  HiddenProgram gcc("/usr/bin/gcc");
  std::optional<std::string> problem = test_compile(*facts_);
  ASSERT_TRUE(problem);
  EXPECT_EQ(*problem, message(Msg::kCompilerMissing));
}

// The build tree is checked first: the problem names the missing tree's path, and the gcc script
// never writes its trace file.
TEST_F(ModuleBuild, MissingKernelTreeStopsTheCompileCheckBeforeTheCompiler) {
  use_flags("", "0.0.0-vx-no-such-kernel");
  // The system's compiler leaves a trace if it is ever run.
  HiddenProgram real_gcc("/usr/bin/gcc");
  make_executable("/usr/bin/gcc", "#!/bin/sh\necho run >> " + dir_.file("gcc.calls") + "\n");
  std::optional<std::string> problem = test_compile(*facts_);
  ASSERT_TRUE(problem);
  EXPECT_EQ(*problem, message(Msg::kKernelSourceMissing, "/lib/modules/0.0.0-vx-no-such-kernel/build"));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("gcc.calls")));
}

// A compiler first in the caller's PATH is not the one the check runs: the
// command gets the system's PATH.
TEST_F(ModuleBuild, ACompilerFirstInTheCallersPathIsNotRun) {
  // This gcc would fail and leave a marker; ScopedEnv puts its directory first in PATH for this
  // test only, yet the check passes and the marker never appears.
  make_executable(dir_.file("gcc"), "#!/bin/sh\ntouch " + dir_.file("planted-gcc-ran") + "\nexit 1\n");
  vx_test::ScopedEnv path("PATH", (dir_.path() + ":/usr/bin:/bin").c_str());
  std::optional<std::string> problem = test_compile(*facts_);
  EXPECT_FALSE(problem) << *problem;
  EXPECT_FALSE(std::filesystem::exists(dir_.file("planted-gcc-ran")));
}

// After a failure exactly one working directory stays, holding test.c and test.log, and the log's
// path goes into the message.
TEST_F(ModuleBuild, FailedCompileKeepsItsLogForInspection) {
  // The system's compiler itself fails (formerly a failing gcc was put
  // first in PATH, which no command looks at any more).
  HiddenProgram real_gcc("/usr/bin/gcc");
  make_executable("/usr/bin/gcc", "#!/bin/sh\necho \"test.c:1: error: no kernel\"\nexit 1\n");
  std::optional<std::string> problem = test_compile(*facts_);
  ASSERT_TRUE(problem);
  std::vector<std::string> dirs = compile_directories();
  ASSERT_EQ(dirs.size(), 1u);
  const std::string log = dirs[0] + "/test.log";
  EXPECT_EQ(*problem, message(Msg::kTestCompileFailed, log.c_str()));
  // The command line first, then the compiler's own output.
  std::vector<std::string> lines = lines_of(read_file(log));
  ASSERT_EQ(lines.size(), 2u);
  // The logged command single-quotes the include, source and object paths and appends the
  // compiler's output to the log itself, so that output is the second line.
  EXPECT_EQ(lines[0], "gcc -c '-I" + std::string(kTestBuildTree) + "/include' -DMODULE -D__KERNEL__ '" + dirs[0] +
                          "/test.c' -o '" + dirs[0] + "/test.o' >>'" + log + "' 2>&1");
  EXPECT_EQ(lines[1], "test.c:1: error: no kernel");
  EXPECT_EQ(read_file(dirs[0] + "/test.c"), "int test_fun(void){};\n");
}

TEST_F(ModuleBuild, ArgumentsFollowTheDistributionFlags) {
  struct Case {
    const char* flags;
    const char* boot_file;  // created under /boot, or null
    const char* call;
  };
  // Each row gives the flags, a config file to create under /boot (or none) and the one dkms
  // command expected; --config appears only with LV_CONFIG_FROM_BOOT and an existing file, so the
  // fifth row, with a file but no flag, gets none, and --no-clean-kernel follows --config.
  const Case cases[] = {
      {"", nullptr, "dkms build -m frzdrv -v 1.0"},
      {"LV_CONFIG_FROM_BOOT", nullptr, "dkms build -m frzdrv -v 1.0"},
      {"LV_CONFIG_FROM_BOOT", "/boot/config-0.0.0-vxtest", "dkms build -m frzdrv -v 1.0 --config /boot/config-0.0.0-vxtest"},
      {"LV_CONFIG_FROM_BOOT", "/boot/vmlinuz.config", "dkms build -m frzdrv -v 1.0 --config /boot/vmlinuz.config"},
      {"", "/boot/config-0.0.0-vxtest", "dkms build -m frzdrv -v 1.0"},
      {"LV_DKMS_NO_CLEAN_KERNEL", nullptr, "dkms build -m frzdrv -v 1.0 --no-clean-kernel"},
      {"LV_CONFIG_FROM_BOOT | LV_DKMS_NO_CLEAN_KERNEL", "/boot/config-0.0.0-vxtest",
       "dkms build -m frzdrv -v 1.0 --config /boot/config-0.0.0-vxtest --no-clean-kernel"},
  };
  for (const Case& c : cases) {
    // A fresh Standins per row, so the recorded calls hold only this row's dkms command.
    Standins standins;
    use_flags(c.flags);
    std::error_code ignored;
    // Both config files are removed every round, so a file from an earlier row cannot change the
    // next row's arguments.
    std::filesystem::remove(std::string("/boot/config-") + kTestRelease, ignored);
    std::filesystem::remove("/boot/vmlinuz.config", ignored);
    if (c.boot_file) {
      std::filesystem::create_directories("/boot");
      write_file(c.boot_file, "CONFIG_MODULES=y\n");
    }
    // -2 differs from every expected status, so a build that never set it would show.
    int status = -2;
    capture([&] { status = build("frzdrv", "1.0"); });
    EXPECT_EQ(status, 0) << c.call;
    EXPECT_EQ(calls_of(standins.calls(), "dkms"), std::vector<std::string>{c.call});
  }
}

TEST_F(ModuleBuild, OutputIsLoggedRawAndDecidesSuccess) {
  struct Case {
    const char* script;
    int result;
    const char* logged;
  };
  // The output decides before the exit status: "Build Completed." with exit 4, or "already been
  // built" with exit 1, gives 0; otherwise the exit status is returned (3), and a signal gives -1;
  // the log holds the raw output and then a line naming the status or signal.
  const Case cases[] = {
      {"printf 'make oldconfig\\nDKMS: Build Completed.\\n'\nexit 4\n", 0, "make oldconfig\nDKMS: Build Completed.\n"},
      {"echo 'This module/version has already been built on: 0.0.0'\nexit 1\n", 0,
       "This module/version has already been built on: 0.0.0\n"},
      {"echo 'make: *** [frzdrv.ko] Error 2' >&2\nexit 3\n", 3, "make: *** [frzdrv.ko] Error 2\nexited with status 3."},
      {"echo starting\nkill -TERM $$\n", -1, "starting\nreceived signal 15."},
  };
  for (const Case& c : cases) {
    scripted_dkms(c.script);
    int status = -2;
    capture([&] { status = build("frzdrv", "1.0"); });
    EXPECT_EQ(status, c.result) << c.script;
    EXPECT_TRUE(contains(log_.text(), c.logged)) << c.script << "\nlog:\n" << log_.text();
  }
}

TEST_F(ModuleBuild, ProgressMovesByTimeAlone) {
  // No milestone in the whole output: only the elapsed time can move the bar.
  scripted_dkms("echo 'compiling frzdrv'\nsleep 3\necho 'This module/version has already been built on: x'\n");
  int status = -2;
  capture([&] { status = build("frzdrv", "1.0"); });
  EXPECT_EQ(status, 0);
  ASSERT_GE(dialogs_.percents.size(), 2u);
  EXPECT_GT(*std::max_element(dialogs_.percents.begin(), dialogs_.percents.end()), 0);
  EXPECT_TRUE(std::is_sorted(dialogs_.percents.begin(), dialogs_.percents.end()));
}

// With dkms removed, the child's exec fails: the build returns 1 and execvp's error text is
// logged.
TEST_F(ModuleBuild, ProgramThatCannotStartIsAFailedBuild) {
  std::filesystem::remove("/usr/sbin/dkms");
  int status = -2;
  capture([&] { status = build("frzdrv", "1.0"); });
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(contains(log_.text(), "execvp: No such file or directory")) << log_.text();
}

// With SIGCHLD ignored the kernel reaps the build itself and every check for
// its end fails with ECHILD: the loop must end all the same.
TEST_F(ModuleBuild, BuildLoopEndsWhenTheChildIsGone) {
  // SIGCHLD stays ignored for both builds and the saved action is put back afterwards, so later
  // tests see the old disposition.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old = {};
  sigaction(SIGCHLD, &ignore, &old);
  scripted_dkms("echo 'DKMS: Build Completed.'\n");
  int completed = -2;
  capture([&] { completed = build("frzdrv", "1.0"); });
  // This run exits 0 but prints an error and no success text; with no exit status to be had, it
  // must count as failed.
  scripted_dkms("echo 'Error! build failed'\nexit 0\n");
  int failed = -2;
  capture([&] { failed = build("frzdrv", "1.0"); });
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(completed, 0);
  // Without an exit status and without a success text the build failed.
  EXPECT_NE(failed, 0);
}

TEST_F(ModuleBuild, FailedBuildInTheInstallGivesTheMakeLogHint) {
  // dkms install answers that the module cannot be located, which leads to a build, and the build
  // fails with status 2; the fatal message names module and version, and the build's output and
  // status are logged.
  scripted_dkms(
      "case \"$1\" in\n"
      "install) echo 'Error! Could not locate frzdrv.ko for module frzdrv'; exit 1 ;;\n"
      "build) echo 'make failed'; exit 2 ;;\n"
      "esac\n");
  Outcome outcome = capture([&] { (void)install_kernel_module("frzdrv", "10.0.11345", *facts_, dialogs_); });
  ASSERT_TRUE(outcome.fatal);
  EXPECT_EQ(*outcome.fatal, message(Msg::kModuleBuildFailed, "frzdrv", "10.0.11345"));
  EXPECT_TRUE(contains(log_.text(), "make failed\n"));
  EXPECT_TRUE(contains(log_.text(), "exited with status 2."));
}

}  // namespace
