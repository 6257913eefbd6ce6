// posix_file: a random-access input/output file over an open descriptor.
// Destroying it closes the descriptor, which also drops the advisory lock a
// directory took when it opened the file.
#pragma once

#include "common/file_object.h"
#include "common/handles.h"

namespace Common {

class posix_file : public rio_file {
 public:
  // Takes ownership of the descriptor.
  explicit posix_file(int fd) noexcept : fd_(fd) {}
  ~posix_file() override;
  posix_file(const posix_file&) = delete;
  posix_file& operator=(const posix_file&) = delete;

  // Reads until n bytes arrived or the end of the file.
  void read(void* buffer, uint32_t n, uint32_t& count) override;
  // Writes until everything is written. A full disk (ENOSPC) or a file grown
  // past its limit (EFBIG) stops without an error: count tells how far it got.
  void write(const void* buffer, uint32_t n, uint32_t& count) override;
  // fsync.
  [[nodiscard]] bool flush() override;
  [[nodiscard]] int64_t seek_set(int64_t offset) override;
  [[nodiscard]] int64_t seek_cur(int64_t offset) override;
  [[nodiscard]] int64_t seek_end(int64_t offset) override;
  [[nodiscard]] bool truncate(uint64_t size) override;
  // POSIX record locks; length 0 reaches to the end of the file, however far
  // it grows. `wait` blocks until the lock is granted.
  [[nodiscard]] bool lock_read(uint64_t start, uint64_t length, bool wait) override;
  [[nodiscard]] bool lock_write(uint64_t start, uint64_t length, bool wait) override;
  [[nodiscard]] bool unlock(uint64_t start, uint64_t length) override;

  int descriptor() const noexcept { return fd_.get(); }

 private:
  bool record_lock(short type, uint64_t start, uint64_t length, bool wait);
  int64_t seek(int64_t offset, int whence);

  unique_fd fd_;
};

}  // namespace Common
