/*
 * Tests the report output paths: the folding of a report file into text, the plain forms that
 * write to standard output or standard error, and the screen forms that replace them once
 * set_screen_reports installs a set. Plain statuses are shown whole and closed with "Done", while
 * errors are cut to 4095 characters. With an empty set installed, every report falls back to its
 * plain form.
 */
#include "base/reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Returns an anonymous temporary file positioned at its end, so the reader must rewind it first,
// and the caller closes it.
FILE* file_with(const std::string& text) {
  FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  return f;
}

struct FoldCase {
  const char* report;
  const char* shown;
};

class ReportFolding : public ::testing::TestWithParam<FoldCase> {};

TEST_P(ReportFolding, LinesTrimmedAndBlankLinesFolded) {
  FILE* f = file_with(GetParam().report);  // left at its end: read from the start
  EXPECT_EQ(read_report_text(f), GetParam().shown);
  std::fclose(f);
}

// Each line loses its leading whitespace, and each blank or whitespace-only line becomes one space
// on the line before it, so "a\n\n\nb\n" gives "a  \nb\n". A leading blank line stays as an empty
// line, and a final newline is added when missing.
INSTANTIATE_TEST_SUITE_P(
    Reports, ReportFolding,
    ::testing::Values(FoldCase{"", ""}, FoldCase{"  a\n\tb\n", "a\nb\n"}, FoldCase{"a\n\nb\n", "a \nb\n"},
                      FoldCase{"a\n\n\nb\n", "a  \nb\n"}, FoldCase{"a\n \n\t\nb", "a  \nb\n"},
                      FoldCase{"  \n a\n", "\na\n"}, FoldCase{"x \t y\n\n", "x \t y \n"},
                      FoldCase{"\terror: Failed dependencies:\n\t\tlibfoo.so.1 is needed by pkg-1.0\n",
                               "error: Failed dependencies:\nlibfoo.so.1 is needed by pkg-1.0\n"}));

// A null file reads as an empty report.
TEST(ReportFolding, NullReportIsEmpty) { EXPECT_EQ(read_report_text(nullptr), ""); }

TEST(PlainReports, StatusShownWholeAndClosedWithDone) {
  std::string text;
  // A 2000-character alphabet cycle makes any cut or reordering visible. Width and height do not
  // appear in the plain form.
  for (int i = 0; text.size() < 2000; ++i) text += static_cast<char>('a' + i % 26);
  CaptureStdout();
  show_status(50, 7, "%s", text.c_str());
  close_status();
  EXPECT_EQ(GetCapturedStdout(), text + "Done\n");
}

TEST(PlainReports, ErrorToStandardErrorCutAt4095) {
  std::string long_text(5000, 'z');
  CaptureStdout();
  CaptureStderr();
  // The % in the argument is printed as it stands, and the 5000-character error is cut to 4095
  // characters plus a newline, with nothing on standard output.
  show_error("%s", "Cannot read 50%s.rpm");
  show_error("%s", long_text.c_str());
  EXPECT_EQ(GetCapturedStderr(), "Cannot read 50%s.rpm\n" + long_text.substr(0, 4095) + "\n");
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(PlainReports, TransactionReportToStandardOutput) {
  FILE* f = file_with("  package a conflicts with b\n\n  done\n");
  CaptureStdout();
  show_transaction_report(f);
  // The report is folded as in read_report_text and written to standard output.
  EXPECT_EQ(GetCapturedStdout(), "package a conflicts with b \ndone\n");
  std::fclose(f);
}

// The screen forms record what they were given.
std::vector<std::string> calls;
void record_error(const char* text) { calls.push_back(std::string("error:") + text); }
// Records width, height and text, so the test can see all three reached the screen form.
void record_status(int w, int h, const char* text) {
  calls.push_back("status:" + std::to_string(w) + "x" + std::to_string(h) + ":" + text);
}
void record_close() { calls.push_back("close"); }
void record_report(const char* text) { calls.push_back(std::string("report:") + text); }

class ScreenForms : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    // The braced order is error, status, close and report.
    set_screen_reports({record_error, record_status, record_close, record_report});
  }
  // Emptying the set keeps later tests on the plain forms.
  void TearDown() override { set_screen_reports({}); }
};

// The screen installs its forms when it starts and takes them away when it
// stops.
TEST_F(ScreenForms, UsedOnlyWhileScreenRuns) {
  std::string long_status(2000, 's');
  FILE* f = file_with("a\n\nb\n");
  CaptureStdout();
  CaptureStderr();
  show_error("%s", "50% failed");
  show_status(50, 3, "%s", long_status.c_str());
  close_status();
  show_transaction_report(f);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(GetCapturedStderr(), "");
  // The status keeps its full text and size, and the report arrives already folded.
  EXPECT_EQ(calls, (std::vector<std::string>{"error:50% failed", "status:50x3:" + long_status, "close",
                                             "report:a \nb\n"}));

  calls.clear();
  // An empty set sends reports back to standard error and standard output.
  set_screen_reports({});
  CaptureStderr();
  show_error("%s", "plain");
  EXPECT_EQ(GetCapturedStderr(), "plain\n");
  EXPECT_TRUE(calls.empty());
  std::fclose(f);
}

TEST_F(ScreenForms, PlainFormWhenNoneInstalled) {
  set_screen_reports({});
  CaptureStderr();
  show_error("%s", "still shown");
  EXPECT_EQ(GetCapturedStderr(), "still shown\n");
}

}  // namespace
