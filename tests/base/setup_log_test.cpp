/*
 * Checks the setup log's writers and how it is opened. Messages pass only at or below the log's
 * threshold level, and text and byte writers copy their input literally. A file stream is copied
 * whole from its start, and every writer does nothing while no log is open. Opening appends to an
 * existing file and refuses a link, FIFO or directory at the log's name. A new log gets mode 0640
 * under any umask, while an existing log keeps its mode. setup_log().file shows whether a log is
 * open and is checked to be null after each refused open.
 */
#include "base/setup_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <string>

#include "tests/base/test_support.h"

using foundation_test::TempDir;
using foundation_test::TempLog;

namespace {

// One row: the log's threshold, the level to write (0 error, 1 warning, 2 info, anything else
// debug, per the switch in the test), and whether the line should appear.
struct LevelCase {
  int threshold;
  int level;
  bool written;
};

class LogLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LogLevels, MessageWrittenOnlyUpToThreshold) {
  const LevelCase& c = GetParam();
  TempLog log(c.threshold);
  switch (c.level) {
    case 0: log_error("line %d", 7); break;
    case 1: log_warning("line %d", 7); break;
    case 2: log_info("line %d", 7); break;
    default: log_debug("line %d", 7); break;
  }
  EXPECT_EQ(log.text(), c.written ? "line 7\n" : "");
}

// Worked rows: {2, 3, false} drops a debug line above threshold 2, {3, 3, true} writes it at
// threshold 3, and {0, 1, false} drops a warning because threshold 0 passes errors only.
INSTANTIATE_TEST_SUITE_P(Thresholds, LogLevels,
                         ::testing::Values(LevelCase{2, 0, true}, LevelCase{2, 1, true}, LevelCase{2, 2, true},
                                           LevelCase{2, 3, false}, LevelCase{3, 3, true}, LevelCase{0, 1, false}));

TEST(SetupLog, FormatEndingInLineEndLeavesEmptyLine) {
  TempLog log;
  // The writer adds its own line end, so a format that already ends in one leaves an empty line
  // after it.
  log_info("Unattended install mode.\n");
  EXPECT_EQ(log.text(), "Unattended install mode.\n\n");
}

TEST(SetupLog, TextIsDataAndLongLinesStayWhole) {
  TempLog log;
  // A 10000-character argument checks that a formatted line is written whole rather than cut
  // short.
  std::string long_line(10000, 'x');
  // Percent sequences here are written as they stand, not taken as a format.
  log_text(0, "100% %s %n done");
  log_info("%s", long_line.c_str());
  // Level 3 is above TempLog's default threshold, so this line must not appear.
  log_text(3, "not at the threshold");
  EXPECT_EQ(log.text(), "100% %s %n done\n" + long_line + "\n");
}

TEST(SetupLog, BytesHaveNoLineEnd) {
  TempLog log;
  log_bytes(2, "ab", 2);
  log_bytes(3, "zz", 2);
  // The count of 3 is honoured past the zero byte, and no line end is added after any of the byte
  // writes.
  log_bytes(1, "c\0d", 3);
  EXPECT_EQ(log.text(), std::string("abc\0d", 5));
}

TEST(SetupLog, FileCopyRewindsAndCopiesEverything) {
  TempLog log;
  std::string content;
  // The content is just over three 4096-byte blocks, so a copy in such pieces needs several full
  // reads and a partial last one.
  for (int i = 0; content.size() < 3 * 4096 + 100; ++i) content += "report line " + std::to_string(i) + "\n";
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  std::fwrite(content.data(), 1, content.size(), stream);  // positioned at its end
  // The stream sits at its end, so the expected text is only matched if the copy starts from the
  // beginning.
  log_file_copy(stream);
  std::fclose(stream);
  EXPECT_EQ(log.text(), content);
}

TEST(SetupLog, WithoutFileWritersDoNothing) {
  TempDir dir;
  // No log is open from here on, so these writers must do nothing rather than fail.
  close_setup_log();
  log_error("nowhere %d", 1);
  log_text(0, "nowhere");
  log_bytes(0, "x", 1);
  EXPECT_EQ(setup_log().file, nullptr);
  // The parent directory does not exist, so the open fails and leaves no log open.
  EXPECT_FALSE(open_setup_log(dir.file("missing/setup.log").c_str()));
  EXPECT_EQ(setup_log().file, nullptr);
}

TEST(SetupLog, AppendsToExistingFile) {
  TempDir dir;
  foundation_test::write_file(dir.file("setup.log"), "earlier run\n");
  ASSERT_TRUE(open_setup_log(dir.file("setup.log").c_str()));
  log_info("this run");
  close_setup_log();
  EXPECT_EQ(foundation_test::read_file(dir.file("setup.log")), "earlier run\nthis run\n");
}

// What lies at the log's name may have been put there by someone else (the
// directory of a log given elsewhere, an old system's /var/log): a link is
// not followed and a FIFO not waited on; the log is then not opened, and the
// file behind the link stays as it was.
struct PlantedCase {
  const char* what;
  void (*plant)(const std::string& dir);
};

class PlantedAtTheLogsName : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedAtTheLogsName, IsNotOpened) {
  TempDir dir;
  foundation_test::write_file(dir.file("victim"), "keep me\n");
  GetParam().plant(dir.path());
  EXPECT_FALSE(open_setup_log(dir.file("setup.log").c_str())) << GetParam().what;
  EXPECT_EQ(setup_log().file, nullptr);
  log_error("nowhere");
  // Neither the refused open nor the later write may reach the file behind a link.
  EXPECT_EQ(foundation_test::read_file(dir.file("victim")), "keep me\n");
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedAtTheLogsName,
    ::testing::Values(
        PlantedCase{"a link to a file", [](const std::string& dir) {
                      std::filesystem::create_symlink(dir + "/victim", dir + "/setup.log");
                    }},
        PlantedCase{"a link to nothing yet", [](const std::string& dir) {
                      // A dangling link must not lead to a file being created at its target.
                      std::filesystem::create_symlink(dir + "/created-through-link", dir + "/setup.log");
                    }},
        PlantedCase{"a FIFO", [](const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/setup.log").c_str(), 0600), 0); }},
        PlantedCase{"a directory", [](const std::string& dir) { std::filesystem::create_directory(dir + "/setup.log"); }}));

TEST(SetupLog, ANewLogIsReadableByRootsGroupOnlyWhateverTheMask) {
  for (mode_t mask : {0000, 0022, 0077}) {
    TempDir dir;
    mode_t old = umask(mask);
    ASSERT_TRUE(open_setup_log(dir.file("setup.log").c_str()));
    umask(old);
    log_info("line");
    close_setup_log();
    struct stat st;
    ASSERT_EQ(stat(dir.file("setup.log").c_str(), &st), 0);
    // Worked: mask 0000 gives 0640, mask 0022 gives 0640 & ~0022 = 0640, and mask 0077 gives 0600.
    EXPECT_EQ(st.st_mode & 07777, 0640u & ~mask) << "umask " << mask;
    EXPECT_EQ(foundation_test::read_file(dir.file("setup.log")), "line\n");
  }
}

TEST(SetupLog, AnExistingLogKeepsItsMode) {
  TempDir dir;
  foundation_test::write_file(dir.file("setup.log"), "");
  ASSERT_EQ(chmod(dir.file("setup.log").c_str(), 0666), 0);
  ASSERT_TRUE(open_setup_log(dir.file("setup.log").c_str()));
  close_setup_log();
  struct stat st;
  ASSERT_EQ(stat(dir.file("setup.log").c_str(), &st), 0);
  // Opening an existing log leaves its 0666 mode unchanged.
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

}  // namespace
