/*
 * Tests the descriptor-owning posix_file wrapper against real pipes, temporary files and child
 * processes. The tests cover reads that gather pieces from a pipe, seeking, sizing and truncating,
 * errors that stay set and stop later calls, record locks seen from another process, and a write
 * that runs past RLIMIT_FSIZE. Each test opens its descriptor directly with open(2) or pipe(2) and
 * hands it to posix_file, so only the wrapper's own behaviour is checked.
 */
#include "common/posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "child_process.h"
#include "common/posix_dir.h"
#include "temp_dir.h"

using namespace Common;

namespace {

// A failed open is recorded as a test failure, but the -1 is still wrapped, so the caller's own
// checks report what goes wrong next.
std::unique_ptr<posix_file> open_raw(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path;
  return std::make_unique<posix_file>(fd);
}

}  // namespace

TEST(PosixFile, ReadCollectsPiecesUntilTheCountIsReached) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  posix_file reader(fds[0]);
  // The writer sends three 1000-byte pieces 20 ms apart, so one read(2) would usually return only
  // the first piece; the read of 3000 must keep reading until all three have arrived.
  std::thread writer([fd = fds[1]] {
    std::string piece(1000, 'p');
    for (int i = 0; i < 3; ++i) {
      [[maybe_unused]] ssize_t put = ::write(fd, piece.data(), piece.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
  });
  std::string buffer(5000, '\0');
  uint32_t count = 0;
  reader.read(buffer.data(), 3000, count);
  EXPECT_EQ(count, 3000u);
  reader.read(buffer.data(), 10, count);  // end of data: 0, no error
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(reader.in_error());
  writer.join();
}

TEST(PosixFile, SeeksSizesAndTruncates) {
  TempDir tmp;
  write_bytes(tmp / "f", "0123456789");
  auto file = open_raw(tmp / "f", O_RDWR);
  // Seek results are new absolute offsets: 4, then 4 + 2 = 6.
  EXPECT_EQ(file->seek_set(4), 4);
  EXPECT_EQ(file->seek_cur(2), 6);
  EXPECT_EQ(file->size(), 10u);
  EXPECT_EQ(file->seek_cur(0), 6);  // size() went back to where it was
  char buffer[8] = {};
  uint32_t count = 0;
  file->read(buffer, 8, count);
  EXPECT_EQ(std::string(buffer, count), "6789");  // short read at the end, no error
  EXPECT_FALSE(file->in_error());
  // On the 10-byte file, seek_end(-3) lands at 10 - 3 = 7.
  EXPECT_EQ(file->seek_end(-3), 7);
  EXPECT_TRUE(file->truncate(5));
  EXPECT_EQ(file->size(), 5u);
  EXPECT_TRUE(file->rewind());
  file->read(buffer, 8, count);
  EXPECT_EQ(std::string(buffer, count), "01234");
  EXPECT_TRUE(file->flush());
}

TEST(PosixFile, ErrorsAreStickyAndStopFurtherWork) {
  TempDir tmp;
  write_bytes(tmp / "f", "abc");
  auto file = open_raw(tmp / "f", O_RDONLY);
  // A negative absolute offset fails with EINVAL, which is kept as FE_SEEK with its errno. The
  // read that follows does nothing and sets count to 0; count is preset to 99 to show that.
  EXPECT_EQ(file->seek_set(-1), -1);
  EXPECT_EQ(file->error().code(), FE_SEEK);
  EXPECT_EQ(file->error().system_errno(), EINVAL);
  char buffer[4];
  uint32_t count = 99;
  file->read(buffer, 3, count);
  EXPECT_EQ(count, 0u);

  auto read_only = open_raw(tmp / "f", O_RDONLY);
  // Writing through a read-only descriptor fails with EBADF, and afterwards flush reports the kept
  // error by returning false.
  read_only->write("x", 1, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(read_only->error().code(), FE_WRITE);
  EXPECT_EQ(read_only->error().system_errno(), EBADF);
  EXPECT_FALSE(read_only->flush());
}

TEST(PosixFile, RecordLocksExcludeOtherProcesses) {
  TempDir tmp;
  write_bytes(tmp / "f", std::string(100, 'r'));
  auto file = open_raw(tmp / "f", O_RDWR);
  // The parent holds a write lock on bytes 0..9. The child process is where a conflict can show,
  // and its exit code gathers each failed expectation as one bit.
  ASSERT_TRUE(file->lock_write(0, 10, false));
  ChildProcess child([&](ChildProcess&) {
    auto own = open_raw(tmp / "f", O_RDWR);
    int result = 0;
    if (own->lock_read(5, 1, false)) result |= 1;  // inside the held range: refused
    if (own->error().code() != FE_ACCESS_DENIED) result |= 2;
    auto other = open_raw(tmp / "f", O_RDWR);
    if (!other->lock_write(10, 50, false)) result |= 4;  // beside it: granted
    return result;
  });
  EXPECT_TRUE(exited_with(child.wait(), 0));
  EXPECT_TRUE(file->unlock(0, 10));
  ChildProcess after([&](ChildProcess&) {
    auto own = open_raw(tmp / "f", O_RDWR);
    // This whole-file request can be granted only because the parent released bytes 0..9 just
    // before.
    return own->lock_write(0, 0, false) ? 0 : 1;
  });
  EXPECT_TRUE(exited_with(after.wait(), 0));
}

TEST(PosixFile, WaitingLockIsGrantedWhenReleased) {
  TempDir tmp;
  write_bytes(tmp / "f", "x");
  auto file = open_raw(tmp / "f", O_RDWR);
  ASSERT_TRUE(file->lock_write(0, 0, false));
  ChildProcess child([&](ChildProcess& self) {
    auto own = open_raw(tmp / "f", O_RDWR);
    // The child signals before it blocks, so the parent knows it has reached the lock; the 100 ms
    // sleep then gives it time to block.
    self.signal();
    return own->lock_write(0, 0, true) ? 0 : 1;
  });
  ASSERT_TRUE(child.wait_for_signal());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(child.still_running());  // blocked on the lock
  EXPECT_TRUE(file->unlock(0, 0));
  EXPECT_TRUE(exited_with(child.wait(), 0));
}

TEST(PosixFile, OversizedWriteGivesShortCountInsteadOfSignal) {
  TempDir tmp;
  ChildProcess child([&](ChildProcess&) {
    // The 4096-byte size limit is set in the child process only, so the test runner itself keeps
    // no limit.
    struct rlimit limit {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    posix_dir dir(tmp.path());
    auto file = dir.create_file(u"big");
    if (!file) return 1;
    std::string data(10000, 'b');
    uint32_t count = 0;
    file->write(data.data(), static_cast<uint32_t>(data.size()), count);
    // Of the 10000 bytes, only the 4096 below the limit are written, and that short write does not
    // count as an error.
    if (count != 4096) return 2;
    if (file->in_error()) return 3;
    return 0;
  });
  EXPECT_TRUE(exited_with(child.wait(), 0));  // not killed by SIGXFSZ
}
