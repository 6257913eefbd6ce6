// Minimal descriptor streams over a byte path, for storage that does its own
// locking and buffering (the registry files). No flock is taken here, and
// read and write are one system call each: the caller sees exactly what the
// system did.
#pragma once

#include <fcntl.h>

#include <string>

#include "common/file_object.h"
#include "common/handles.h"

namespace LinuxEx {

class i_simple_file : public Common::i_file {
 public:
  // open(path, O_RDONLY), close-on-exec; a failure leaves FE_INVALID_ARGUMENT
  // (with the errno as its cause).
  explicit i_simple_file(const std::string& path);
  ~i_simple_file() override;
  i_simple_file(const i_simple_file&) = delete;
  i_simple_file& operator=(const i_simple_file&) = delete;

  // One read(2); count is what it returned (0 at the end or on failure, which
  // also sets FE_READ or the mapped errno).
  void read(void* buffer, uint32_t n, uint32_t& count) override;
  bool is_open() const noexcept { return fd_.valid(); }
  int descriptor() const noexcept { return fd_.get(); }

 private:
  Common::unique_fd fd_;
};

class o_simple_file : public Common::o_file {
 public:
  static constexpr int kDefaultFlags = O_WRONLY | O_CREAT | O_TRUNC;

  // open(path, flags, mode), close-on-exec; a failure leaves
  // FE_INVALID_ARGUMENT (with the errno as its cause). Other flags serve an
  // atomic replace, e.g. O_WRONLY | O_CREAT | O_EXCL on a temporary name
  // followed by flush(), close() and rename(2).
  explicit o_simple_file(const std::string& path, int flags = kDefaultFlags, unsigned mode = 0644);
  ~o_simple_file() override;
  o_simple_file(const o_simple_file&) = delete;
  o_simple_file& operator=(const o_simple_file&) = delete;

  // One write(2); count is what it returned (0 on failure, which also sets
  // FE_WRITE or the mapped errno, e.g. FE_DISK_FULL).
  void write(const void* buffer, uint32_t n, uint32_t& count) override;
  // fsync.
  [[nodiscard]] bool flush() override;
  // Closes now; false (FE_WRITE or the mapped errno) when close(2) reports a
  // failure of data written before. Also false when already in error.
  [[nodiscard]] bool close();
  bool is_open() const noexcept { return fd_.valid(); }
  int descriptor() const noexcept { return fd_.get(); }

 private:
  Common::unique_fd fd_;
};

// Makes the directory (mode 0755 before the umask) when stat cannot find
// anything at the path; only the last component is made. A failing mkdir
// leaves FE_CANNOT_CREATE or the mapped errno.
class o_simple_dir : public virtual Common::file_object {
 public:
  explicit o_simple_dir(const std::string& path, unsigned mode = 0755);
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
};

}  // namespace LinuxEx
