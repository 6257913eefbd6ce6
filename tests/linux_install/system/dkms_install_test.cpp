// install_kernel_module against the scripted DKMS stand-in: every answer
// DKMS can give and what the installation does about it.
#include <gtest/gtest.h>

#include <optional>

#include "base/command_runner.h"
#include "tests/linux_install/system/sandbox_support.h"

namespace {

using namespace system_test;

constexpr const char* kInstall = "dkms install -m frzdrv -v 10.0.11345";
constexpr const char* kUninstall = "dkms uninstall -m frzdrv -v 10.0.11345";
constexpr const char* kBuild = "dkms build -m frzdrv -v 10.0.11345";
constexpr const char* kLdtarball =
    "dkms ldtarball --force --archive /usr/lib/Norvane/kernel_modules/frzdrv-10.0.11345-all.tar.gz";
constexpr const char* kChkconfig = "chkconfig dkms_autoinstaller off";

struct DkmsCase {
  const char* name;
  const char* flags;          // distribution flags
  const char* install;        // dkms.install answers
  const char* build;          // dkms.build answers ("" for the default)
  std::vector<std::string> dkms_calls;
  bool built;                 // the step reports the module built
  std::optional<Msg> fatal_message;  // the FatalError's message
  bool reported_189;          // message 189 on standard error
  bool autoinstaller_off;     // the chkconfig command ran
};

const DkmsCase kCases[] = {
    {"PrebuiltModule", "", "install-completed\n", "", {kInstall}, true, std::nullopt, false, false},
    {"ExitZeroWithoutText", "", "ok\n", "", {kInstall}, true, std::nullopt, false, false},
    {"CompletedDespiteStatus", "", "text 1 DKMS: Install Completed.\n", "", {kInstall}, true, std::nullopt, false,
     false},
    {"AlreadyInstalledOnce", "", "already-installed\ninstall-completed\n", "",
     {kInstall, kUninstall, kInstall}, true, std::nullopt, false, false},
    // The uninstall is tried once only; the same answer afterwards is a
    // failure like any other.
    {"AlreadyInstalledAgain", "", "already-installed\n", "", {kInstall, kUninstall, kInstall}, false, std::nullopt,
     true, true},
    {"NotLocatedBuilds", "", "not-located\ninstall-completed\n", "", {kInstall, kBuild, kInstall}, true,
     std::nullopt, false, false},
    {"NotLocatedAlreadyBuilt", "", "not-located\ninstall-completed\n", "already-built\n",
     {kInstall, kBuild, kInstall}, true, std::nullopt, false, false},
    // LV_MANUAL preselects Skip, which an unattended run takes: nothing more
    // happens, not even the chkconfig command.
    {"NotLocatedManualSkips", "LV_MANUAL", "not-located\n", "", {kInstall}, false, std::nullopt, false, false},
    {"NotLocatedAfterBuild", "", "not-located\n", "", {kInstall, kBuild, kInstall}, false, Msg::kInstallationFailed,
     false, false},
    {"BuildFails", "", "not-located\n", "other\n", {kInstall, kBuild}, false, Msg::kModuleBuildFailed, false, false},
    {"TreeMissingLoadsArchive", "", "tree-missing\ninstall-completed\n", "", {kInstall, kLdtarball, kInstall}, true,
     std::nullopt, false, false},
    {"TreeMissingAgain", "", "tree-missing\n", "", {kInstall, kLdtarball, kInstall}, false, Msg::kInstallationFailed,
     false, false},
    {"OtherFailure", "", "other\n", "", {kInstall}, false, std::nullopt, true, true},
    {"BrokenAutoinstaller", "LV_BROKEN_AUTOINSTALL", "install-completed\n", "", {kInstall}, true, std::nullopt, false,
     true},
    // Virtuozzo: no DKMS at all, and the module counts as built.
    {"Virtuozzo", "LV_VIRTUOZZO | LV_BROKEN_AUTOINSTALL", "other\n", "", {}, true, std::nullopt, false, false},
};

void PrintTo(const DkmsCase& c, std::ostream* os) { *os << c.name; }

class DkmsInstall : public SandboxTest, public ::testing::WithParamInterface<DkmsCase> {};

TEST_P(DkmsInstall, FollowsTheAnswers) {
  const DkmsCase& c = GetParam();
  use_flags(c.flags);
  standins_.set("dkms.install", c.install);
  if (*c.build) standins_.set("dkms.build", c.build);

  InstallResult result;
  Outcome outcome = capture([&] { result = install_kernel_module("frzdrv", "10.0.11345", *facts_, dialogs_); });

  std::vector<std::string> calls = standins_.calls();
  EXPECT_EQ(calls_of(calls, "dkms"), c.dkms_calls);
  EXPECT_EQ(result.has(InstallStep::module_built), c.built);
  EXPECT_EQ(result.bits() & 5, 0u) << "the other result bits are not this step's";
  if (!c.fatal_message) {
    EXPECT_FALSE(outcome.fatal) << *outcome.fatal;
  } else {
    ASSERT_TRUE(outcome.fatal) << "message " << static_cast<int>(*c.fatal_message);
    std::string expected = c.fatal_message == Msg::kModuleBuildFailed
                               ? message(Msg::kModuleBuildFailed, "frzdrv", "10.0.11345")
                               : message(*c.fatal_message);
    EXPECT_EQ(*outcome.fatal, expected);
    EXPECT_TRUE(contains(log_.text(), expected)) << "a fatal error is logged when it is made";
  }
  EXPECT_EQ(contains(outcome.err, message(Msg::kModuleInstallFailed)), c.reported_189) << outcome.err;
  EXPECT_EQ(calls_of(calls, "chkconfig"),
            c.autoinstaller_off ? std::vector<std::string>{kChkconfig} : std::vector<std::string>{});
  EXPECT_EQ(contains(log_.text(), "Disabling dkms_autoinstall"), c.autoinstaller_off);
  // Every DKMS command is logged with its output.
  std::string log = log_.text();
  for (const std::string& call : c.dkms_calls) {
    std::string action = call.substr(5, call.find(' ', 5) - 5);
    if (action != "build") {
      EXPECT_TRUE(contains(log, "Launching '/usr/sbin/dkms " + action)) << action;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, DkmsInstall, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DkmsCase>& info) { return info.param.name; });

using DkmsInstallEdges = SandboxTest;

TEST_F(DkmsInstallEdges, StatusWindowAndBuildQuestionTexts) {
  standins_.set("dkms.install", "not-located\ninstall-completed\n");
  Outcome outcome = capture([&] { (void)install_kernel_module("frzdrv26", "10.0.11345", *facts_, dialogs_); });
  ASSERT_FALSE(outcome.fatal) << *outcome.fatal;
  // Without the screen the status windows print their texts; the build
  // window its title.
  EXPECT_TRUE(contains(outcome.out, message(Msg::kInstallingModule))) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, message(Msg::kCheckingCompiler))) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, message(Msg::kModuleBuildTitle))) << outcome.out;
  EXPECT_EQ(calls_of(standins_.calls(), "dkms"),
            (std::vector<std::string>{"dkms install -m frzdrv26 -v 10.0.11345", "dkms build -m frzdrv26 -v 10.0.11345",
                                      "dkms install -m frzdrv26 -v 10.0.11345"}));
}

TEST_F(DkmsInstallEdges, MissingKernelTreeStopsTheBuildBeforeAnyCompiler) {
  use_flags("", "0.0.0-vx-no-such-kernel");
  // The system's compiler records its calls (a compiler first in the
  // caller's PATH would never be asked).
  HiddenProgram real_gcc("/usr/bin/gcc");
  make_executable("/usr/bin/gcc", "#!/bin/sh\necho run >> " + dir_.file("gcc.calls") + "\n");
  standins_.set("dkms.install", "not-located\n");
  Outcome outcome = capture([&] { (void)install_kernel_module("frzdrv", "10.0.11345", *facts_, dialogs_); });
  ASSERT_TRUE(outcome.fatal);
  EXPECT_EQ(*outcome.fatal, message(Msg::kKernelSourceMissing, "/lib/modules/0.0.0-vx-no-such-kernel/build"));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("gcc.calls")));
  EXPECT_EQ(calls_of(standins_.calls(), "dkms"), std::vector<std::string>{kInstall});
}

TEST_F(DkmsInstallEdges, MissingCompilerStopsTheBuild) {
  HiddenProgram gcc("/usr/bin/gcc");
  standins_.set("dkms.install", "not-located\n");
  Outcome outcome = capture([&] { (void)install_kernel_module("frzdrv", "10.0.11345", *facts_, dialogs_); });
  ASSERT_TRUE(outcome.fatal);
  EXPECT_EQ(*outcome.fatal, message(Msg::kCompilerMissing));
  EXPECT_EQ(calls_of(standins_.calls(), "dkms"), std::vector<std::string>{kInstall});
}

TEST_F(DkmsInstallEdges, ModuleNameAndVersionReachDkmsAsLiteralWords) {
  const std::string module = "frz'drv; touch /tmp/vx-injected";
  const std::string version = "1.0 $(touch /tmp/vx-injected)";
  InstallResult result;
  Outcome outcome = capture([&] { result = install_kernel_module(module, version, *facts_, dialogs_); });
  ASSERT_FALSE(outcome.fatal) << *outcome.fatal;
  EXPECT_FALSE(std::filesystem::exists("/tmp/vx-injected"));
  EXPECT_EQ(calls_of(standins_.calls(), "dkms"), std::vector<std::string>{"dkms install -m " + module + " -v " + version});
  EXPECT_TRUE(result.has(InstallStep::module_built));
}

// DKMS and the module tools live in the system directories: every command
// gets those as its PATH, whatever the caller's was, and the caller's own
// PATH is left as it was. (Formerly the system directories were appended
// to the process's PATH, which kept the caller's directories first.)
TEST_F(DkmsInstallEdges, DkmsGetsTheSystemPathWhateverTheCallersIs) {
  HiddenProgram dkms("/usr/sbin/dkms");
  make_executable("/usr/sbin/dkms", "#!/bin/sh\necho \"$PATH\" > /tmp/vx-dkms-path\necho 'DKMS: Install Completed.'\n");
  for (const char* before : {static_cast<const char*>(nullptr), "/opt/x:/usr/bin:/bin", ".:/usr/bin"}) {
    if (before) {
      setenv("PATH", before, 1);
    } else {
      unsetenv("PATH");
    }
    Outcome outcome = capture([&] { (void)install_kernel_module("frzdrv", "1.0", *facts_, dialogs_); });
    EXPECT_FALSE(outcome.fatal) << *outcome.fatal;
    EXPECT_EQ(read_file("/tmp/vx-dkms-path"), std::string(kCommandPath) + "\n");
    if (before) {
      EXPECT_STREQ(std::getenv("PATH"), before);
    } else {
      EXPECT_EQ(std::getenv("PATH"), nullptr);
    }
  }
  setenv("PATH", kCommandPath, 1);
}

TEST_F(DkmsInstallEdges, DkmsThatCannotRunIsReportedNotHung) {
  std::filesystem::remove("/usr/sbin/dkms");
  InstallResult result = InstallResult::all();
  Outcome outcome = capture([&] { result = install_kernel_module("frzdrv", "10.0.11345", *facts_, dialogs_); });
  // The shell reports the missing program; DKMS's answer is then "other".
  EXPECT_FALSE(outcome.fatal);
  EXPECT_TRUE(contains(outcome.err, message(Msg::kModuleInstallFailed)));
  EXPECT_FALSE(result.has(InstallStep::module_built));
}

}  // namespace
