// Helpers shared by the driver runtime tests: a temporary directory, whole
// file reads, and a log opened on a temporary file for the test's life.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "linux_install/setup_log.h"

namespace foundation_test {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vx-foundation.XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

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

}  // namespace foundation_test
