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
// no distribution flags, a kernel whose build tree exists, the modules list
// and packet filter tables in the test's directory, and the unattended
// answers of the dialogs.
class SandboxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { load_catalogue_for_tests(); }
  void SetUp() override {
    install_standins();
    std::filesystem::create_directories(std::string(kTestBuildTree) + "/include");
    use_flags("");
  }
  // The system as the test's facts describe it, with these distribution
  // flags (and `release` as the running kernel's).
  void use_flags(const std::string& flags, const char* release = kTestRelease) {
    SystemFacts::Sources sources;
    sources.kernel_release = release;
    sources.proc_modules = dir_.file("modules");
    sources.ip_tables_names = dir_.file("ip_tables_names");
    sources.ip6_tables_names = dir_.file("ip6_tables_names");
    facts_ = facts_with_flags(flags, std::move(sources));
  }
  // The services started as the install run starts them, without the
  // agent's start-up wait.
  InstallOutcome start() { return start_services(*facts_, std::chrono::milliseconds(0)); }

  TempDir dir_;
  std::unique_ptr<SystemFacts> facts_;
  FakeDialogs dialogs_;
  Standins standins_;
  TempLog log_;
  ScopedEnv path_{"PATH", std::getenv("PATH")};  // a test may set its own
};

}  // namespace system_test
