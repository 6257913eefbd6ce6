// The sandbox side of the system-integration tests: the stand-ins installed
// over the system programs, a kernel release whose build tree exists, and a
// clean SetupState for each test. Only for tests run by scripts/sandbox.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "linux_install/system/kernel_module.h"
#include "linux_install/system/services.h"
#include "tests/linux_install/system/system_test_support.h"

namespace system_test {

#ifndef VX_IN_SANDBOX
#error "these tests replace system programs: build them with vx_add_sandbox_tests"
#endif

inline constexpr const char* kTestRelease = "0.0.0-vxtest";
inline constexpr const char* kTestBuildTree = "/lib/modules/0.0.0-vxtest/build";

// Puts the stand-ins in place (again: a test may have replaced one).
inline void install_standins() {
  int status = std::system(VX_SOURCE_DIR "/tests/standins/install --dkms");
  ASSERT_EQ(status, 0) << "tests/standins/install failed";
}

// Moves a program out of the way for one scope (inside the sandbox's copy of
// the system), so that the shell cannot find it by any PATH.
class HiddenProgram {
 public:
  explicit HiddenProgram(std::string path) : path_(std::move(path)) {
    std::error_code error;
    std::filesystem::rename(path_, path_ + ".vx-hidden", error);
    EXPECT_FALSE(error) << path_ << ": " << error.message();
  }
  ~HiddenProgram() {
    std::error_code ignored;
    std::filesystem::rename(path_ + ".vx-hidden", path_, ignored);
  }
  HiddenProgram(const HiddenProgram&) = delete;
  HiddenProgram& operator=(const HiddenProgram&) = delete;

 private:
  std::string path_;
};

// What a call into the code under test left behind.
struct Outcome {
  std::optional<std::string> fatal;  // the FatalError's text
  std::string out;
  std::string err;
};

template <typename Call>
Outcome capture(Call call) {
  Outcome outcome;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  try {
    call();
  } catch (const FatalError& error) {
    outcome.fatal = error.text() ? error.text() : "";
  }
  outcome.out = ::testing::internal::GetCapturedStdout();
  outcome.err = ::testing::internal::GetCapturedStderr();
  return outcome;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::vector<std::string> calls_of(const std::vector<std::string>& calls, const std::string& program) {
  std::vector<std::string> picked;
  for (const std::string& call : calls)
    if (call.rfind(program + " ", 0) == 0 || call == program) picked.push_back(call);
  return picked;
}

// Each test: the stand-ins with a fresh state directory, a log of its own,
// the result bits as an install run leaves them before the module step, no
// distribution flags, and a kernel whose build tree exists.
class SandboxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { load_catalogue_for_tests(); }
  void SetUp() override {
    install_standins();
    std::filesystem::create_directories(std::string(kTestBuildTree) + "/include");
    SetupState& state = setup_state();
    state.unattended = 1;
    state.ui_active = 0;
    state.install_result = 7 & ~2;
    state.firewall_detected = 0;
    state.mms_restart_failed = 0;
    use_distribution_flags("");
    set_kernel_release_for_tests(kTestRelease);
    kernel_module_test_hooks().proc_modules = dir_.file("modules");
    services_test_hooks().ip_tables_names = dir_.file("ip_tables_names");
    services_test_hooks().ip6_tables_names = dir_.file("ip6_tables_names");
    services_test_hooks().agent_start_wait = std::chrono::milliseconds(0);
  }
  void TearDown() override {
    kernel_module_test_hooks() = KernelModuleTestHooks{};
    services_test_hooks() = ServicesTestHooks{};
    set_kernel_release_for_tests(nullptr);
    reset_distribution_for_tests();
    setup_state().install_result = 7;
  }

  TempDir dir_;
  Standins standins_;
  TempLog log_;
  ScopedEnv path_{"PATH", std::getenv("PATH")};  // a test may set its own
};

}  // namespace system_test
