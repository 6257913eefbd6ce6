// Helpers shared by the driver runtime tests: a temporary directory, whole
// file reads, and a log opened on a temporary file for the test's life.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/setup_log.h"
#include "tests/support/scratch.h"

namespace foundation_test {

using vx_test::read_file;
using vx_test::TempDir;
using vx_test::TempLog;
using vx_test::write_file;

}  // namespace foundation_test
