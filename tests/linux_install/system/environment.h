// The environment the distribution detection sees: kernel release, the
// running C library's version ("" by default: it gives none, so that the
// "/lib/libc.so.6" link decides) and a system root with an optional
// "/lib/libc.so.6" link. Restored afterwards.
#pragma once

#include <filesystem>

#include "linux_install/system/distribution.h"
#include "tests/support/scratch.h"

namespace system_test {

class Environment {
 public:
  explicit Environment(const char* kernel, const char* libc_target = nullptr, const char* running_libc = "") {
    set_kernel_release_for_tests(kernel);
    set_running_libc_version_for_tests(running_libc);
    if (libc_target) {
      std::filesystem::create_directories(root_.file("lib"));
      std::filesystem::create_symlink(libc_target, root_.file("lib/libc.so.6"));
    }
    set_system_root_for_tests(root_.path());
    reset_distribution_for_tests();
  }
  ~Environment() {
    set_kernel_release_for_tests(nullptr);
    set_running_libc_version_for_tests(nullptr);
    set_system_root_for_tests("");
    reset_distribution_for_tests();
  }
  const vx_test::TempDir& root() const { return root_; }

 private:
  vx_test::TempDir root_;
};

}  // namespace system_test
