/*
 * Tests the error-text builders and raise helpers, each test capturing the log with a TempLog and
 * comparing it with the text the error keeps. format_error and format_internal_error fill an error
 * object in place, while raise_fatal, raise_error and raise_internal build the same text and throw
 * it. The stored text is cut to 1023 characters, but the log gets the whole line plus a newline.
 */
#include "base/errors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "tests/base/test_support.h"

using foundation_test::TempLog;

namespace {

TEST(ErrorText, FormatErrorLogsAndKeepsText) {
  TempLog log;
  FatalError error;
  // A fresh error holds no text until a builder fills it.
  EXPECT_EQ(error.text(), nullptr);
  // The arguments contain % signs, so the expected text shows they are inserted as they stand and
  // not read as a second format.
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
  // Of 3000 characters only the first 1023 stay in the error.
  EXPECT_EQ(std::string(error.text()), long_text.substr(0, 1023));
  EXPECT_EQ(log.text(), long_text + "\n");
}

TEST(ErrorText, InternalErrorNamesFileAndLine) {
  TempLog log;
  InternalError error("package_set", 214);
  // The prefix comes from the constructor's file and line, so package_set and 214 give "Internal
  // error at package_set:214: " ahead of the formatted body.
  format_internal_error(error, "Cannot read package sets data: error in line %i, column %i", 3, 9);
  const char* expected = "Internal error at package_set:214: Cannot read package sets data: error in line 3, column 9";
  EXPECT_STREQ(error.text(), expected);
  EXPECT_EQ(log.text(), std::string(expected) + "\n");

  InternalError long_error("x", 1);
  // The prefix for x:1 is 23 characters, so 23 plus 2000 overflows and the cut falls inside the
  // body, leaving the prefix whole.
  format_internal_error(long_error, "%s", std::string(2000, 'y').c_str());
  EXPECT_EQ(std::string(long_error.text()).size(), 1023u);
  EXPECT_EQ(std::string(long_error.text()).rfind("Internal error at x:1: y", 0), 0u);
}

// The raise helpers throw the kind they are given, with the text the
// builders make, logged once at level 0 before the throw.
struct RaiseCase {
  const char* name;
  std::function<void()> raise;
  // Compared with the dynamic type of the caught object, so a match on the Error base alone is not
  // enough.
  std::type_index kind;
  const char* text;
};

class Raise : public testing::TestWithParam<RaiseCase> {};

TEST_P(Raise, ThrowsTheKindWithItsLoggedText) {
  TempLog log;
  const RaiseCase& c = GetParam();
  try {
    c.raise();
    FAIL() << "nothing thrown";
  } catch (const Error& e) {
    EXPECT_EQ(std::type_index(typeid(e)), c.kind);
    ASSERT_NE(e.text(), nullptr);
    EXPECT_STREQ(e.text(), c.text);
    EXPECT_STREQ(e.english_text(), c.text);
  }
  // Checked after the handler, because the line is logged before the throw.
  EXPECT_EQ(log.text(), std::string(c.text) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, Raise,
    testing::Values(
        RaiseCase{"Fatal", [] { raise_fatal("Cannot open %s: %s", "/tmp/100%d.rpm", "No such file"); },
                  typeid(FatalError), "Cannot open /tmp/100%d.rpm: No such file"},
        RaiseCase{"File", [] { raise_error(FileError(), "Cannot write output file: %s", "/etc/x%s"); },
                  typeid(FileError), "Cannot write output file: /etc/x%s"},
        RaiseCase{"NoResource", [] { raise_error(NoResourceError(), "Data file %s not found", "x.dll"); },
                  typeid(NoResourceError), "Data file x.dll not found"},
        RaiseCase{"Internal", [] { raise_internal({"package_list", 264}, "Unknown tag \"%s\"", "pkg"); },
                  typeid(InternalError), "Internal error at package_list:264: Unknown tag \"pkg\""}),
    [](const testing::TestParamInfo<RaiseCase>& info) { return std::string(info.param.name); });

// What the kind carries besides its text is thrown with it.
TEST(Raise, KeepsWhatTheErrorCarries) {
  TempLog log;
  try {
    // Only the text is formatted by the helper, while problems and requirements come through as
    // constructed.
    raise_error(DependencyError("a needs b\n", {"b"}), "Failed dependencies:\n%s", "a needs b");
    FAIL() << "nothing thrown";
  } catch (const DependencyError& e) {
    EXPECT_EQ(e.problems, "a needs b\n");
    EXPECT_EQ(e.requirements, std::vector<std::string>{"b"});
    EXPECT_STREQ(e.text(), "Failed dependencies:\na needs b");
  }
  try {
    raise_internal({"installer", 142}, "Cannot open installer description");
    FAIL() << "nothing thrown";
  } catch (const InternalError& e) {
    // File and line are kept from the braced location.
    EXPECT_STREQ(e.file, "installer");
    EXPECT_EQ(e.line, 142);
  }
}

}  // namespace
