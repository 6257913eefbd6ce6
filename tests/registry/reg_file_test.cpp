// The lock between processes and the atomic replacement of registry files,
// in a temporary directory of the test's own.
#include <sys/file.h>

#include <chrono>
#include <thread>

#include "registry/reg_file.h"
#include "registry/reg_key.h"
#include "tests/registry/reg_test_util.h"

using namespace Common::Registry;

namespace {

class RegFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place and creates the directory, so each test gets a
    // directory of its own.
    char pattern[] = "/tmp/vx-regfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    file = dir + "/Key.config";
  }
  void TearDown() override {
    // Tests shorten the lock timeout; restoring 10000 keeps a short value from carrying into the
    // next test.
    set_lock_timeout_ms(10000);
    std::filesystem::remove_all(dir);
  }
  std::string dir, file;
};

TEST_F(RegFileTest, AnotherProcessWaitsForTheLockAndGetsItWhenReleased) {
  int ready[2];
  // The pipe makes the parent wait until the child holds the lock before it tries to take it.
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    std::unique_ptr<FileLock> lock;
    // The child reports failure through its exit status, which the parent checks. _exit skips the
    // test framework's exit handlers in the forked copy.
    if (FileLock::acquire(file, lock).failed()) _exit(1);
    (void)!write(ready[1], "x", 1);
    // The child holds the lock for 600 ms, well past the parent's 100 ms attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    lock.reset();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  // A 100 ms wait ends before the child's 600 ms hold does, so acquisition fails and leaves lock
  // empty.
  set_lock_timeout_ms(100);
  std::unique_ptr<FileLock> lock;
  Common::Error busy = FileLock::acquire(file, lock);
  EXPECT_EQ(busy.code(), Common::RE_CANNOT_LOCK);
  EXPECT_FALSE(lock);

  set_lock_timeout_ms(10000);
  // With a 10 s timeout, the call blocks until the child releases, roughly half a second later,
  // and must finish within 5 s.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(FileLock::acquire(file, lock).failed());
  EXPECT_TRUE(lock);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  int status;
  waitpid(holder, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  lock.reset();
  // The lock file goes with its last holder.
  EXPECT_FALSE(regtest::exists(file + ".lock"));
}

TEST_F(RegFileTest, OneProcessSharesItsLockBetweenHolders) {
  // Both acquisitions in this process succeed at once, even with a 100 ms timeout.
  set_lock_timeout_ms(100);
  std::unique_ptr<FileLock> first, second;
  ASSERT_FALSE(FileLock::acquire(file, first).failed());
  ASSERT_FALSE(FileLock::acquire(file, second).failed());
  first.reset();
  // Still held for the second holder: another process cannot have it.
  EXPECT_EQ(regtest::run_in_child([&] {
              std::unique_ptr<FileLock> other;
              return FileLock::acquire(file, other).code() == Common::RE_CANNOT_LOCK ? 0 : 1;
            }),
            0);
  second.reset();
  // With the last holder gone, a child can acquire the lock.
  EXPECT_EQ(regtest::run_in_child([&] {
              std::unique_ptr<FileLock> other;
              return FileLock::acquire(file, other).failed() ? 1 : 0;
            }),
            0);
}

TEST_F(RegFileTest, ReplacementIsAtomicWithMode0644) {
  // umask 022 fixes the mode the file is expected to end up with.
  umask(022);
  ASSERT_FALSE(write_file_atomically(file, "first").failed());
  EXPECT_EQ(regtest::read_file(file), "first");
  EXPECT_EQ(regtest::mode_of(file), 0644u);
  std::string kept = file + ".damaged-1";
  // The kept path receives the previous content, "first".
  ASSERT_FALSE(write_file_atomically(file, "second", &kept).failed());
  EXPECT_EQ(regtest::read_file(file), "second");
  EXPECT_EQ(regtest::read_file(kept), "first");
  // Nothing but the file and the kept copy is left behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2);
}

TEST_F(RegFileTest, FailedReplacementLeavesTheOldFile) {
  ASSERT_FALSE(write_file_atomically(file, "old").failed());
  // The old file cannot be kept under a name whose directory does not exist:
  // the file must not be replaced then.
  std::string impossible = dir + "/missing/kept";
  // Failing to keep the old copy must abort the replacement.
  EXPECT_TRUE(write_file_atomically(file, "new", &impossible).failed());
  EXPECT_EQ(regtest::read_file(file), "old");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) entries += e.is_regular_file();
  // No temporary file remains: only Key.config is in the directory.
  EXPECT_EQ(entries, 1);
}

TEST_F(RegFileTest, ReadingReportsAMissingFileAsNotFound) {
  std::string bytes = "stale";
  // A missing file also empties the output string, so no stale bytes remain.
  EXPECT_EQ(read_file_bytes(file, bytes).code(), Common::FE_NOT_FOUND);
  EXPECT_TRUE(bytes.empty());
  // Reading a directory fails with FE_READ, not FE_NOT_FOUND.
  EXPECT_EQ(read_file_bytes(dir, bytes).code(), Common::FE_READ);
}

TEST_F(RegFileTest, DirectoriesAreCreatedComponentByComponent) {
  umask(022);
  std::string deep = dir + "/a/b/c";
  ASSERT_FALSE(create_directories(deep).failed());
  // Under umask 022, every created component gets mode 0755, the intermediate ones included.
  EXPECT_EQ(regtest::mode_of(dir + "/a"), 0755u);
  EXPECT_EQ(regtest::mode_of(deep), 0755u);
  regtest::write_file(dir + "/plain", "x");
  // A regular file in the path makes creation fail.
  EXPECT_TRUE(create_directories(dir + "/plain/sub").failed());
}

}  // namespace
