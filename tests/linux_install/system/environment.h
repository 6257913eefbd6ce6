// The facts of a made-up system: kernel release, the running C library's
// version ("" by default: it gives none, so that the "/lib/libc.so.6" link
// decides) and a system root with an optional "/lib/libc.so.6" link.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "linux_install/system/distribution.h"
#include "tests/support/scratch.h"

namespace system_test {

class Environment {
 public:
  // `table`: the distribution table to read instead of the payload's.
  explicit Environment(const char* kernel, const char* libc_target = nullptr, const char* running_libc = "",
                       const std::string& table = "") {
    if (libc_target) {
      std::filesystem::create_directories(root_.file("lib"));
      std::filesystem::create_symlink(libc_target, root_.file("lib/libc.so.6"));
    }
    SystemFacts::Sources sources;
    sources.root = root_.path();
    if (kernel) sources.kernel_release = kernel;
    if (running_libc) sources.libc_version = running_libc;
    sources.table_file = table;
    facts_ = std::make_unique<SystemFacts>(std::move(sources));
  }
  const vx_test::TempDir& root() const { return root_; }
  SystemFacts& facts() { return *facts_; }

 private:
  vx_test::TempDir root_;
  std::unique_ptr<SystemFacts> facts_;
};

}  // namespace system_test
