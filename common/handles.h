// Owners of the C library's handles: one type per kind of handle, so that no
// file has to write its own.
//
// A handle is put into its owner the moment it is opened; an exception or an
// early return between opening and closing then cannot leak it. Where the
// result of closing matters (a close(2) that reports data lost on the way to
// the disk, a pclose that yields the child's status), the code takes the
// handle back with release() and closes it itself, checking the result.
//
// Handles that live as long as the process on purpose (the setup log's
// stream, the terminal shims' converters) stay plain pointers, each with a
// comment saying why.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>

// ICU's converter, declared as ICU itself declares it; the owner below closes
// it in handles.cpp, so that this header does not pull in ICU's headers.
struct UConverter;

namespace Common {

// A file descriptor, closed when the owner goes (or is reset). Move-only.
class unique_fd {
 public:
  unique_fd() noexcept = default;
  explicit unique_fd(int fd) noexcept : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { reset(); }

  // -1 when nothing is held.
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Hands the descriptor to the caller, who closes it from now on.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

  // Closes what is held and takes `fd` instead. The result of close(2) is
  // not looked at, and an EINTR is not retried: on Linux the descriptor is
  // gone even when close reports EINTR, and a second close could hit a
  // descriptor that another thread has just been given under the same
  // number. Callers that must see a failed close use release().
  void reset(int fd = -1) noexcept {
    int old = std::exchange(fd_, fd);
    if (old >= 0 && old != fd) ::close(old);
  }

 private:
  int fd_ = -1;
};

// A stdio stream from fopen, fdopen, fmemopen or tmpfile.
struct file_closer {
  void operator()(FILE* stream) const noexcept { std::fclose(stream); }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

// A command's stream from popen: pclose also waits for the command. Whoever
// needs its exit status calls pclose(pipe.release()) itself.
struct pipe_closer {
  void operator()(FILE* stream) const noexcept { ::pclose(stream); }
};
using unique_pipe = std::unique_ptr<FILE, pipe_closer>;

// A directory stream from opendir.
struct dir_closer {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using unique_dir = std::unique_ptr<DIR, dir_closer>;

// Memory from malloc, such as the line buffer of getline(3).
struct malloc_deleter {
  void operator()(void* memory) const noexcept { std::free(memory); }
};
using line_buffer = std::unique_ptr<char, malloc_deleter>;

// getline(3) into an owned buffer. getline may move the buffer (realloc) and
// leaves one allocated even when it fails, so the buffer is lent to it and
// taken back whatever it returns; `capacity` belongs to the buffer and must
// start at 0 with an empty one.
inline ssize_t get_line(FILE* stream, line_buffer& line, size_t& capacity) {
  char* raw = line.release();
  ssize_t length = ::getline(&raw, &capacity, stream);
  line.reset(raw);
  return length;
}

// Writes all `size` bytes to `fd`, again after an interrupted or partial
// write; false (errno set) when a write fails or writes nothing.
[[nodiscard]] bool write_all(int fd, const void* data, size_t size);

// What read_all gives back: every byte up to the end of the data, or the
// reason there is no such whole (`bytes` then holds what came before).
struct read_all_result {
  std::string bytes;
  int error = 0;           // errno of the read that failed, 0 if none did
  bool too_large = false;  // more than the limit was there
  bool ok() const noexcept { return error == 0 && !too_large; }
  explicit operator bool() const noexcept { return ok(); }
};

// Reads `fd` until the end of the data, again after an interrupted read. At
// most limit + 1 bytes are taken from the descriptor: one byte past the limit
// is what tells a file that is too large from one that just fits, and a
// writer on the other end of a pipe is not drained further than that.
[[nodiscard]] read_all_result read_all(int fd, size_t limit = std::numeric_limits<size_t>::max());

// An ICU converter from ucnv_open.
struct converter_closer {
  void operator()(UConverter* converter) const noexcept;
};
using unique_converter = std::unique_ptr<UConverter, converter_closer>;

}  // namespace Common
