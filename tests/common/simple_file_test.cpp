/*
 * Tests the simple file and directory types. Output files are created with mode 0644 and
 * close-on-exec, and reopening one truncates it. Input files read to an end that sets no error.
 * Open failures are kept as FE_INVALID_ARGUMENT with the errno behind them, and later reads and
 * writes do nothing. Exclusive creation serves a write-then-rename replace, and directories are
 * made only when their parent already exists.
 */
#include "common/simple_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_dir.h"

using namespace Common;
using namespace LinuxEx;

TEST(SimpleFile, WritesAndReadsBack) {
  TempDir tmp;
  // The umask is pinned to 022 so the expected 0644 does not depend on the runner's umask; it is
  // restored before the checks.
  mode_t old_mask = ::umask(022);
  {
    o_simple_file out(tmp / "r.config");
    ASSERT_TRUE(out.is_open());
    // Both the output and the input descriptor must carry close-on-exec.
    EXPECT_NE(::fcntl(out.descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    uint32_t count = 0;
    out.write("registry", 8, count);
    EXPECT_EQ(count, 8u);
    EXPECT_TRUE(out.flush());
    EXPECT_TRUE(out.close());
  }
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "r.config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  i_simple_file in(tmp / "r.config");
  ASSERT_TRUE(in.is_open());
  EXPECT_NE(::fcntl(in.descriptor(), F_GETFD) & FD_CLOEXEC, 0);
  char buffer[32];
  uint32_t count = 0;
  in.read(buffer, sizeof buffer, count);
  EXPECT_EQ(std::string(buffer, count), "registry");
  // A second read at end of file gives 0 bytes and sets no error.
  in.read(buffer, sizeof buffer, count);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(in.in_error());

  // Opening for output truncates.
  { o_simple_file again(tmp / "r.config"); }
  EXPECT_EQ(read_bytes(tmp / "r.config"), "");
}

TEST(SimpleFile, OpenFailureIsInvalidArgumentWithTheErrnoBehind) {
  TempDir tmp;
  i_simple_file in(tmp / "missing");
  EXPECT_FALSE(in.is_open());
  EXPECT_EQ(in.error().code(), FE_INVALID_ARGUMENT);
  EXPECT_EQ(in.error().system_errno(), ENOENT);
  char buffer[4];
  // count starts at 7 to show that a read on a file that never opened resets it to 0.
  uint32_t count = 7;
  in.read(buffer, 4, count);
  EXPECT_EQ(count, 0u);

  o_simple_file out(tmp / "no/such/dir");
  EXPECT_EQ(out.error().code(), FE_INVALID_ARGUMENT);
  out.write("x", 1, count);
  EXPECT_EQ(count, 0u);
}

TEST(SimpleFile, ExclusiveCreateServesAnAtomicReplace) {
  TempDir tmp;
  write_bytes(tmp / "r.config", "old");
  write_bytes(tmp / "r.config.tmp", "stale");
  {
    // O_EXCL refuses the stale temporary left behind by an earlier attempt. The test removes it,
    // creates it afresh, and renames it over the old file.
    o_simple_file refused(tmp / "r.config.tmp", O_WRONLY | O_CREAT | O_EXCL);
    EXPECT_EQ(refused.error().code(), FE_INVALID_ARGUMENT);
    EXPECT_EQ(refused.error().system_errno(), EEXIST);
  }
  ASSERT_EQ(::unlink((tmp / "r.config.tmp").c_str()), 0);
  o_simple_file out(tmp / "r.config.tmp", O_WRONLY | O_CREAT | O_EXCL);
  uint32_t count = 0;
  out.write("new", 3, count);
  ASSERT_TRUE(out.flush() && out.close());
  ASSERT_EQ(::rename((tmp / "r.config.tmp").c_str(), (tmp / "r.config").c_str()), 0);
  EXPECT_EQ(read_bytes(tmp / "r.config"), "new");
}

TEST(SimpleDir, CreatesOnlyWhatIsMissing) {
  TempDir tmp;
  // With umask 0, the 0755 checked below is the mode the type asks for, not one the umask trimmed.
  mode_t old_mask = ::umask(0);
  o_simple_dir made(tmp / "Norvane");
  ::umask(old_mask);
  EXPECT_FALSE(made.in_error());
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "Norvane").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  o_simple_dir existing(tmp / "Norvane");
  EXPECT_FALSE(existing.in_error());
  // The parent "a" is missing, so no intermediate directory is made and the error is FE_NOT_FOUND.
  o_simple_dir orphan(tmp / "a/b");
  EXPECT_EQ(orphan.error().code(), FE_NOT_FOUND);
}
