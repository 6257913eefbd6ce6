// The test hook that stops a run at its N-th step: counted, or the process
// killed there and nowhere else.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/stop_point.h"
#include "test_support.h"

using namespace foundation_test;

namespace {

class StopPoints : public ::testing::Test {
 protected:
  // The variable is read by init_stop_points, so it is called again after unsetenv to leave stop
  // points off for later tests.
  void TearDown() override {
    unsetenv(kStopAtVariable);
    init_stop_points();
  }
};

TEST_F(StopPoints, OffWithoutTheVariableOrWithAnythingButACountOrANumber) {
  TempLog log;
  // A null value stands for an unset variable. Empty, zero, negative, trailing junk, a capitalized
  // "Count" and an overflowing number all leave stop points off, so nothing is logged.
  for (const char* value : {static_cast<const char*>(nullptr), "", "0", "-3", "2x", "Count", "99999999999999999999"}) {
    if (value)
      setenv(kStopAtVariable, value, 1);
    else
      unsetenv(kStopAtVariable);
    init_stop_points();
    stop_point("first");
    stop_point("second");
  }
  EXPECT_EQ(log.text(), "");
}

TEST_F(StopPoints, CountModeLogsEveryPointInOrder) {
  TempLog log;
  // In "count" mode each point is numbered from 1 and logged, and the run goes on.
  setenv(kStopAtVariable, "count", 1);
  init_stop_points();
  stop_point("stop services");
  stop_point("install package A-1-1");
  EXPECT_EQ(log.text(), "Stop point 1: stop services\nStop point 2: install package A-1-1\n");
}

TEST_F(StopPoints, TheNthPointKillsTheProcessAfterSayingWhere) {
  TempDir dir;
  std::string marks = dir.file("marks");
  // The N-th point kills the process, so it runs in a forked child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes 10 and 11 tell setup failures apart from the expected signal.
    if (!open_setup_log(dir.file("setup.log").c_str())) _exit(10);
    setenv(kStopAtVariable, "2", 1);
    init_stop_points();
    for (const char* step : {"one", "two", "three"}) {
      // Each step is marked before its stop point, so the marks "one\ntwo\n" show the kill came at
      // step two.
      FILE* f = fopen(marks.c_str(), "a");
      if (!f) _exit(11);
      fprintf(f, "%s\n", step);
      fclose(f);
      stop_point(step);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(read_file(marks), "one\ntwo\n");  // never reached the third step
  // The log line naming the point is written before the process is killed.
  EXPECT_EQ(read_file(dir.file("setup.log")), "Stop point 2: two: stopping the run\n");
}

}  // namespace
