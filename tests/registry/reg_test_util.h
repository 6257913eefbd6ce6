// Helpers shared by the registry tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/error.h"
#include "registry/reg_key.h"

namespace regtest {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline unsigned mode_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Runs `body` in a child process and returns its exit status (-1 when it did
// not exit normally). The child never returns into the test framework.
inline int run_in_child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = body();
    } catch (...) {
    }
    _exit(status);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::unique_ptr<Common::RegKey> root(uint32_t id) {
  std::unique_ptr<Common::RegKey> key;
  Common::Error e = Common::open_root_key(id, key);
  EXPECT_FALSE(e.failed()) << std::hex << e.code();
  return key;
}

// The key at `path` below the root `id`, created when missing.
inline std::unique_ptr<Common::RegKey> make_key(uint32_t id, const std::u16string& path) {
  auto r = root(id);
  std::unique_ptr<Common::RegKey> key;
  if (!r) return key;
  Common::Error e = Common::create_key_path(*r, path, key);
  EXPECT_FALSE(e.failed()) << std::hex << e.code();
  return key;
}

inline std::unique_ptr<Common::RegKey> find_key(uint32_t id, const std::u16string& path, uint32_t* code = nullptr) {
  auto r = root(id);
  std::unique_ptr<Common::RegKey> key;
  if (!r) return key;
  Common::Error e = r->open_key(path, key);
  if (code) *code = e.code();
  return key;
}

// A home directory the registry accepts: owned by root, in directories only
// root can change (a directory under /tmp would be passed over).
inline const char* const kHome = "/srv/vx-registry-home";
inline const char* const kNorvane = "/etc/Norvane";

// Each test starts without /etc/Norvane and with an empty home directory.
// Only ever inside the throwaway root of scripts/sandbox.
class RegistrySandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* sandboxed = getenv("VX_SANDBOXED");
    if (!sandboxed || std::string(sandboxed) != "1") FAIL() << "must run inside scripts/sandbox";
    // The mount table reads HOME once per process, at the first use.
    setenv("HOME", kHome, 1);
    umask(022);
    std::filesystem::remove_all(kNorvane);
    std::filesystem::remove_all(kHome);
    std::filesystem::create_directories(kHome);
    // Whatever an earlier test left behind is not this test's failure.
    (void)Common::take_registry_write_error();
    (void)Common::take_damaged_file_notices();
    Common::set_damaged_file_policy(Common::DamagedFiles::refuse);
  }
  void TearDown() override {
    EXPECT_FALSE(Common::take_registry_write_error().failed());
    Common::set_damaged_file_policy(Common::DamagedFiles::refuse);
  }
};

}  // namespace regtest
