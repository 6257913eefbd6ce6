/*
 * Implements posix_file's operations with plain system calls on its owned descriptor. Every
 * operation except the destructor first checks the object's error state and does nothing once an
 * error is set. Each system-call failure is recorded as an Error built from errno, a file-level
 * code and the line it came from. read and write loop over partial transfers and retry EINTR. The
 * three seek forms share one lseek64 helper, and the three lock calls share one fcntl record-lock
 * helper.
 */
#include "common/posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Common {

namespace {
// Source identifier of the records this file makes: the file's number and
// the line.
constexpr uint32_t kSource = 0x00920001;
SourceId here(uint32_t line) { return SourceId{kSource, line}; }
}  // namespace

posix_file::~posix_file() = default;

// read(2) may deliver fewer bytes than asked, so this loops; count already holds the progress, so
// a retried EINTR loses nothing.
void posix_file::read(void* buffer, uint32_t n, uint32_t& count) {
  count = 0;
  if (in_error()) return;
  auto* out = static_cast<char*>(buffer);
  while (count < n) {
    ssize_t got = ::read(fd_.get(), out + count, n - count);
    if (got < 0) {
      if (errno == EINTR) continue;
      set_error(Error::from_errno(errno, FE_READ, here(__LINE__)));
      return;
    }
    // End of file leaves count short with no error set: asking for 100 bytes with 30 left gives
    // count 30.
    if (got == 0) return;
    count += static_cast<uint32_t>(got);
  }
}

void posix_file::write(const void* buffer, uint32_t n, uint32_t& count) {
  count = 0;
  if (in_error()) return;
  auto* in = static_cast<const char*>(buffer);
  while (count < n) {
    ssize_t put = ::write(fd_.get(), in + count, n - count);
    if (put < 0) {
      int err = errno;
      if (err == EINTR) continue;
      // The caller sees the short count and decides (writers report it as a
      // full disk); the file itself stays usable, e.g. to be truncated.
      if (err == EFBIG || err == ENOSPC) return;
      set_error(Error::from_errno(err, FE_WRITE, here(__LINE__)));
      return;
    }
    // A zero return ends the loop with the short count and no error, like the full-disk case
    // above.
    if (put == 0) return;
    count += static_cast<uint32_t>(put);
  }
}

bool posix_file::flush() {
  if (in_error()) return false;
  if (::fsync(fd_.get()) != 0) {
    set_error(Error::from_errno(errno, FE_WRITE, here(__LINE__)));
    return false;
  }
  return true;
}

// Shared by seek_set, seek_cur and seek_end; returns the new absolute position, or -1 with FE_SEEK
// recorded.
int64_t posix_file::seek(int64_t offset, int whence) {
  if (in_error()) return -1;
  off64_t position = ::lseek64(fd_.get(), offset, whence);
  if (position < 0) {
    set_error(Error::from_errno(errno, FE_SEEK, here(__LINE__)));
    return -1;
  }
  return position;
}

int64_t posix_file::seek_set(int64_t offset) { return seek(offset, SEEK_SET); }
int64_t posix_file::seek_cur(int64_t offset) { return seek(offset, SEEK_CUR); }
int64_t posix_file::seek_end(int64_t offset) { return seek(offset, SEEK_END); }

bool posix_file::truncate(uint64_t size) {
  if (in_error()) return false;
  // off64_t is signed, so a larger size would turn negative in the cast; it is refused before any
  // system call.
  if (size > static_cast<uint64_t>(INT64_MAX)) {
    set_error(FE_INVALID_ARGUMENT);
    return false;
  }
  if (::ftruncate64(fd_.get(), static_cast<off64_t>(size)) != 0) {
    set_error(Error::from_errno(errno, FE_WRITE, here(__LINE__)));
    return false;
  }
  return true;
}

bool posix_file::record_lock(short type, uint64_t start, uint64_t length, bool wait) {
  if (in_error()) return false;
  // The same signed-range rule as truncate, applied to both the start and the length.
  if (start > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX)) {
    set_error(FE_INVALID_ARGUMENT);
    return false;
  }
  struct flock64 range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off64_t>(start);
  range.l_len = static_cast<off64_t>(length);
  for (;;) {
    // F_SETLKW64 blocks until the lock is granted; F_SETLK64 fails at once when another process
    // holds a conflicting lock.
    if (::fcntl(fd_.get(), wait ? F_SETLKW64 : F_SETLK64, &range) == 0) return true;
    // Only a blocking wait is retried after a signal; without wait, EINTR is reported like any
    // other failure.
    if (errno == EINTR && wait) continue;
    // A lock held by someone else is refused access (EAGAIN has no code of
    // its own).
    set_error(Error::from_errno(errno, FE_ACCESS_DENIED, here(__LINE__)));
    return false;
  }
}

bool posix_file::lock_read(uint64_t start, uint64_t length, bool wait) {
  return record_lock(F_RDLCK, start, length, wait);
}
bool posix_file::lock_write(uint64_t start, uint64_t length, bool wait) {
  return record_lock(F_WRLCK, start, length, wait);
}
// Unlocking never waits; with length 0 it releases everything from start to the end of the file.
bool posix_file::unlock(uint64_t start, uint64_t length) { return record_lock(F_UNLCK, start, length, false); }

}  // namespace Common
