/*
 * Checks that create_report_file gives an open stream whose file has no links left and no group or
 * other permission bits, and that text written to it reads back after a rewind.
 */
#include "linux_install/methods/report_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

namespace {

TEST(ReportFile, IsAnonymousReadWriteFile) {
  ReportFile report = create_report_file();
  ASSERT_TRUE(report);
  struct stat st;
  ASSERT_EQ(fstat(fileno(report.get()), &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);  // already gone from /tmp
  EXPECT_EQ(st.st_mode & 077, 0u);
  std::fputs("problem\n", report.get());
  std::rewind(report.get());
  char line[32] = {};
  ASSERT_NE(std::fgets(line, sizeof line, report.get()), nullptr);
  EXPECT_STREQ(line, "problem\n");
}

}  // namespace
