// The loaded-module queries, the kernel build tree check and the lvm-mod
// warning, against a modules list and a kernel release of the test's own.
#include <gtest/gtest.h>

#include <filesystem>

#include "linux_install/system/kernel_module.h"
#include "tests/linux_install/system/system_test_support.h"

namespace {

using namespace system_test;

// A modules list and a kernel release of the test's own.
class ModuleChecks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { load_catalogue_for_tests(); }
  void SetUp() override { use_release(nullptr); }
  void use_release(const char* release) {
    SystemFacts::Sources sources;
    if (release) sources.kernel_release = release;
    sources.proc_modules = dir_.file("modules");
    facts_ = facts_with_flags("", std::move(sources));
  }
  void modules(const std::string& text) { write_file(dir_.file("modules"), text); }
  std::optional<unsigned> users(const char* name) { return loaded_module_users(*facts_, name); }

  TempDir dir_;
  std::unique_ptr<SystemFacts> facts_;
  FakeDialogs dialogs_;
};

constexpr const char* kModules =
    "nfs 245312 1 - Live 0xffffffffc0a1f000\n"
    "garbage line without numbers\n"
    "frzdrv26 18432 3 - Live 0xffffffffc0a00000\n"
    "lvm-mod 64000 0 - Live 0xffffffffc09f0000\n";

struct LoadedCase {
  const char* query;
  bool loaded;
  unsigned use_count;
};

TEST_F(ModuleChecks, MatchesModuleNamesByPrefix) {
  modules(kModules);
  const LoadedCase cases[] = {
      {"frzdrv", true, 3},    // only frzdrv26 is loaded: a prefix match
      {"frzdrv26", true, 3},  //
      {"nfs", true, 1},       //
      {"lvm-mod", true, 0},   //
      {"frzdrv27", false, 0}, //
      {"garbage", false, 0},  // a line that does not parse is no module
      {"snapshot", false, 0},
  };
  for (const LoadedCase& c : cases) {
    std::optional<unsigned> count = users(c.query);
    EXPECT_EQ(count.has_value(), c.loaded) << c.query;
    if (c.loaded) {
      EXPECT_EQ(*count, c.use_count) << c.query;
    }
  }
}

TEST_F(ModuleChecks, FirstMatchGivesTheUseCount) {
  modules("frzdrv 100 7\nfrzdrv26 100 2\n");
  std::optional<unsigned> count = users("frzdrv");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 7u);
}

TEST_F(ModuleChecks, MissingOrOddModulesListMeansNotLoaded) {
  EXPECT_FALSE(users("frzdrv"));  // no file at all
  // A name longer than any fixed line buffer, lines without numbers, no line
  // end at the end of the file.
  modules(std::string(5000, 'x') + " 1 1\n\nfrzdrv\nfrzdrv 12\nfrzdrv26 12 1");
  std::optional<unsigned> count = users("frzdrv");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 1u);
  EXPECT_FALSE(users("frzdrv27"));
}

TEST_F(ModuleChecks, UnloadingAModuleThatIsNotLoadedSucceedsAtOnce) {
  modules("nfs 245312 1\n");
  EXPECT_TRUE(unload_module(*facts_, "frzdrv", SIGTERM));
  EXPECT_TRUE(unload_module(*facts_, "frzdrv26", SIGKILL));
}

TEST_F(ModuleChecks, MissingKernelTreeNamesItsPath) {
  use_release("0.0.0-vx-no-such-kernel");
  std::optional<std::string> problem = check_kernel_build_tree(*facts_);
  ASSERT_TRUE(problem);
  EXPECT_EQ(*problem, message(Msg::kKernelSourceMissing, "/lib/modules/0.0.0-vx-no-such-kernel/build"));
  EXPECT_NE(problem->find("/lib/modules/0.0.0-vx-no-such-kernel/build"), std::string::npos);
}

// (That a missing kernel tree stops the compile check before any compiler
// runs is tested in the sandbox, module_build_test.cpp: the compiler asked
// is the system's, which only the sandbox may replace.)

TEST_F(ModuleChecks, LvmWarningOnlyOnTwoFourKernelsWithTheModule) {
  struct Case {
    const char* release;
    const char* modules;
    bool warned;
  };
  const Case cases[] = {
      {"2.4.21-4.EL", kModules, true},
      {"2.4.21-4.EL", "nfs 1 0\n", false},
      {"2.6.9-22.EL", kModules, false},
      {"2.40.1", kModules, false},
  };
  for (const Case& c : cases) {
    use_release(c.release);
    modules(c.modules);
    ::testing::internal::CaptureStdout();
    warn_lvm_module(*facts_, dialogs_);
    std::string out = ::testing::internal::GetCapturedStdout();
    // Without the screen the message goes to standard output.
    EXPECT_EQ(out.find(message(Msg::kLvmModuleWarning)) != std::string::npos, c.warned) << c.release << ": " << out;
  }
}

}  // namespace
