// A minimal read-only random-access file over a POSIX descriptor, used by the
// payload to open its archive and loose resources by path.
#pragma once

#include <memory>
#include <string>

#include "common/file_object.h"

namespace Payload {

class fd_file : public Common::ri_file {
 public:
  explicit fd_file(int fd) : fd_(fd) {}
  ~fd_file() override;
  fd_file(const fd_file&) = delete;

  void read(void* buffer, uint32_t n, uint32_t& count) override;
  int64_t seek_set(int64_t offset) override;
  int64_t seek_cur(int64_t offset) override;
  int64_t seek_end(int64_t offset) override;
  uint64_t size() override;

 private:
  int64_t seek(int64_t offset, int whence);
  int fd_;
};

// The byte path of a framework file name: code units U+F880..U+F8FF carry the
// bytes 0x80..0xFF, every other unit is cut to its low byte.
std::string file_name_bytes(const std::u16string& name);

// Opens a regular file for reading; null when it cannot be opened or is not a
// regular file (a directory named like a resource is not a resource).
std::unique_ptr<fd_file> open_read_file(const std::string& path);
inline std::unique_ptr<fd_file> open_read_file(const std::u16string& path) {
  return open_read_file(file_name_bytes(path));
}

}  // namespace Payload
