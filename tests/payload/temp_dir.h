// A temporary directory removed with everything in it, and file helpers.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/scratch.h"

class TempDir : public vx_test::TempDir {
 public:
  TempDir() : vx_test::TempDir("/tmp/vxpayloadtest-XXXXXX") {}
};

using vx_test::write_file;
inline std::string file_bytes(const std::string& path) { return vx_test::read_file(path); }

// Changes the working directory for one scope.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path) {
    char here[4096];
    if (::getcwd(here, sizeof here)) old_ = here;
    if (::chdir(path.c_str()) != 0) old_.clear();
  }
  ~WorkingDirectory() {
    if (!old_.empty() && ::chdir(old_.c_str()) != 0) {
    }
  }

 private:
  std::string old_;
};
