// A private scratch directory for one test, removed with everything in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/scratch.h"

class TempDir : public vx_test::TempDir {
 public:
  TempDir() : vx_test::TempDir("/tmp/vx-files.XXXXXX") {}
};

inline void write_bytes(const std::string& path, const std::string& bytes) { vx_test::write_file(path, bytes); }
inline std::string read_bytes(const std::string& path) { return vx_test::read_file(path); }
using vx_test::exists;
