/*
 * Tests run_with_handlers, which runs a body and turns whatever escapes it into an exit status, a
 * message on standard output or standard error, and a log entry. A table of bodies covers each
 * error kind; each case captures both streams and compares them exactly with the status. Other
 * tests check the log text, that the body's locals are destroyed before the screen reporter shows
 * the error, and that a throwing screen reporter falls back to standard error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.h"
#include "base/errors.h"
#include "base/reports.h"
#include "linux_install/driver/run.h"
#include "linux_install/methods/report_file.h"
#include "tests/base/test_support.h"

using foundation_test::TempLog;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

template <typename E>
int raise_with_text(const char* text) {
  // The text goes through "%s", so percent signs in it come out literally, as the File case
  // expects.
  raise_error(E(), "%s", text);
}

// Writes the text into a new report file and rewinds it, so a reader starts from the beginning.
ReportFile report_with(const char* text) {
  ReportFile report = create_report_file();
  std::fputs(text, report.get());
  std::rewind(report.get());
  return report;
}

struct HandlerCase {
  const char* name;
  // Returns the exit status for a normal end, or throws the error under test.
  std::function<int()> body;
  int status;
  std::string out;
  std::string err;
};

class TopLevelHandlers : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(TopLevelHandlers, OutputAndExitStatus) {
  const HandlerCase& c = GetParam();
  TempLog log;
  CaptureStdout();
  CaptureStderr();
  int status = run_with_handlers(c.body);
  std::string out = GetCapturedStdout();
  std::string err = GetCapturedStderr();
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(err, c.err);
}

// Internal errors print "file:line". A transaction report goes to standard output with its lines
// reshaped, so "  error: a\n\n  b\n" becomes "error: a \nb\n". ExitError(n) ends silently with
// status n. A DependencyError's own text is not shown. Other std::exception types get an
// "Unexpected error: " prefix.
const HandlerCase kHandlerCases[] = {
    {"NormalEnd", [] { return 0; }, 0, "", ""},
    {"Fatal", [] { return raise_with_text<FatalError>("You should run this program as root"); }, 1, "",
     "You should run this program as root\n"},
    {"FatalWithoutText", []() -> int { throw FatalError(); }, 1, "", "Fatal error\n"},
    {"FatalEmptyText", [] { return raise_with_text<FatalError>(""); }, 1, "", "Fatal error\n"},
    {"Internal",
     []() -> int { raise_internal({"install_method_rpm", 88}, "rpm said %s", "50%d"); },
     1, "", "Internal error at install_method_rpm:88: rpm said 50%d\n"},
    {"NoResource", [] { return raise_with_text<NoResourceError>("Data file x.dll not found"); }, 1, "",
     "Data file x.dll not found\n"},
    {"Transaction", []() -> int { throw TransactionError(report_with("  error: a\n\n  b\n")); }, 1, "error: a \nb\n",
     ""},
    {"TransactionWithoutReport", []() -> int { throw TransactionError(nullptr); }, 1, "", "Unknown error\n"},
    {"ExitZero", []() -> int { throw ExitError(0); }, 0, "", ""},
    {"ExitOne", []() -> int { throw ExitError(1); }, 1, "", ""},
    {"Local", [] { return raise_with_text<LocalError>("local trouble"); }, 1, "", "local trouble\n"},
    {"File", [] { return raise_with_text<FileError>("Cannot copy /opt/100%s %n"); }, 1, "",
     "Cannot copy /opt/100%s %n\n"},
    {"NotRPM", [] { return raise_with_text<NotRPMError>("x.rpm is not an RPM package"); }, 1, "",
     "x.rpm is not an RPM package\n"},
    {"DependencyWithoutText", []() -> int { throw DependencyError("a needs b"); }, 1, "", "Unknown error\n"},
    {"Framework", []() -> int { throw Common::Error(Common::FE_ACCESS_DENIED, u"Cannot write key 5%s"); }, 1, "",
     "Cannot write key 5%s\n"},
    {"OutOfMemory", []() -> int { throw std::bad_alloc(); }, 1, "", "Out of memory\n"},
    {"OtherException", []() -> int { throw std::runtime_error("odd 1%s"); }, 1, "", "Unexpected error: odd 1%s\n"},
    {"Anything", []() -> int { throw 42; }, 1, "", "Unexpected error\n"},
};

// Each instance is named by its case's name field, so a failure names the error kind.
INSTANTIATE_TEST_SUITE_P(ErrorKinds, TopLevelHandlers, ::testing::ValuesIn(kHandlerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The message is logged exactly once, followed by a newline.
TEST(TopLevelHandlers, ErrorTextLoggedOnceAtLevelZero) {
  TempLog log;
  CaptureStderr();
  // Only the log is looked at here; the statuses have their own test.
  (void)run_with_handlers([] { return raise_with_text<FatalError>("You should run this program as root"); });
  GetCapturedStderr();
  EXPECT_EQ(log.text(), "You should run this program as root\n");
}

// A framework error built from UTF-16 text is logged in the same plain form.
TEST(TopLevelHandlers, FrameworkErrorLogged) {
  TempLog log;
  CaptureStderr();
  (void)run_with_handlers([]() -> int { throw Common::Error(Common::FE_ACCESS_DENIED, u"Cannot write key"); });
  GetCapturedStderr();
  EXPECT_EQ(log.text(), "Cannot write key\n");
}

// The run's local objects are released before the error is reported.
std::vector<std::string> order;
struct RunLocal {
  // Records its destruction, so the order against the report can be checked.
  ~RunLocal() { order.push_back("released"); }
};

// The screen reporter records what it shows, and it is reset to empty afterwards. "released"
// appearing before "shown:boom" means the body's stack had unwound before the error was reported.
TEST(TopLevelHandlers, RunLocalsReleasedBeforeReport) {
  order.clear();
  ScreenReports screen;
  screen.error = [](const char* text) { order.push_back(std::string("shown:") + text); };
  set_screen_reports(screen);
  int status = run_with_handlers([]() -> int {
    RunLocal probe;
    return raise_with_text<FatalError>("boom");
  });
  set_screen_reports({});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(order, (std::vector<std::string>{"released", "shown:boom"}));
}

// A screen reporter that throws bad_alloc does not change the status, and the message still
// reaches standard error.
TEST(TopLevelHandlers, FailingScreenFormFallsBackToStandardError) {
  ScreenReports screen;
  screen.error = [](const char*) { throw std::bad_alloc(); };
  set_screen_reports(screen);
  CaptureStderr();
  int status = run_with_handlers([] { return raise_with_text<LocalError>("shown anyway"); });
  std::string err = GetCapturedStderr();
  set_screen_reports({});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "shown anyway\n");
}

}  // namespace
