// Scratch space for tests: a private temporary directory removed with
// everything in it, whole-file reads and writes, and the process-wide log on
// a file of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <cstdlib>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/setup_log.h"

namespace vx_test {

class TempDir {
 public:
  explicit TempDir(const char* pattern = "/tmp/vx-test.XXXXXX") {
    std::string p = pattern;
    if (mkdtemp(p.data())) {
      path_ = p;
    } else {
      ADD_FAILURE() << "mkdtemp failed for " << pattern;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return file(name); }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates missing parent directories.
inline void write_file(const std::string& path, const std::string& bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Sets (or with null removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// The process-wide log on a file of its own, closed and reset afterwards.
class TempLog {
 public:
  explicit TempLog(int threshold = 2) {
    EXPECT_TRUE(open_setup_log(dir_.file("setup.log").c_str()));
    setup_log().level = threshold;
  }
  ~TempLog() {
    close_setup_log();
    setup_log().level = 2;
  }
  std::string text() const { return read_file(dir_.file("setup.log")); }

 private:
  TempDir dir_;
};

}  // namespace vx_test
