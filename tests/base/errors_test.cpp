#include "base/errors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/base/test_support.h"

using foundation_test::TempLog;

namespace {

TEST(ErrorText, FormatErrorLogsAndKeepsText) {
  TempLog log;
  FatalError error;
  EXPECT_EQ(error.text(), nullptr);
  format_error(error, "Cannot open %s: %s", "/tmp/100%d.rpm", "No such file");
  ASSERT_NE(error.text(), nullptr);
  EXPECT_STREQ(error.text(), "Cannot open /tmp/100%d.rpm: No such file");
  EXPECT_EQ(log.text(), "Cannot open /tmp/100%d.rpm: No such file\n");
}

TEST(ErrorText, LongTextCutTo1023ButLoggedWhole) {
  TempLog log;
  LocalError error;
  std::string long_text(3000, 'e');
  format_error(error, "%s", long_text.c_str());
  EXPECT_EQ(std::string(error.text()), long_text.substr(0, 1023));
  EXPECT_EQ(log.text(), long_text + "\n");
}

TEST(ErrorText, InternalErrorNamesFileAndLine) {
  TempLog log;
  InternalError error("package_set", 214);
  format_internal_error(error, "Cannot read package sets data: error in line %i, column %i", 3, 9);
  const char* expected = "Internal error at package_set:214: Cannot read package sets data: error in line 3, column 9";
  EXPECT_STREQ(error.text(), expected);
  EXPECT_EQ(log.text(), std::string(expected) + "\n");

  InternalError long_error("x", 1);
  format_internal_error(long_error, "%s", std::string(2000, 'y').c_str());
  EXPECT_EQ(std::string(long_error.text()).size(), 1023u);
  EXPECT_EQ(std::string(long_error.text()).rfind("Internal error at x:1: y", 0), 0u);
}

}  // namespace
