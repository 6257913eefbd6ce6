// i_file / o_file over C stdio streams, for the tool only (the program's own
// files are the posix file objects).
#pragma once

#include <cerrno>
#include <cstdio>

#include "common/file_object.h"

namespace vxxml {

class StdioInFile : public Common::i_file {
 public:
  explicit StdioInFile(std::FILE* file) : file_(file) {}
  void read(void* buffer, uint32_t n, uint32_t& count) override {
    count = 0;
    if (in_error()) return;
    errno = 0;
    count = static_cast<uint32_t>(std::fread(buffer, 1, n, file_));
    if (count < n && std::ferror(file_)) set_error(Common::Error::from_errno(errno, Common::FE_READ));
  }

 private:
  std::FILE* file_;
};

class StdioOutFile : public Common::o_file {
 public:
  explicit StdioOutFile(std::FILE* file) : file_(file) {}
  void write(const void* buffer, uint32_t n, uint32_t& count) override {
    count = 0;
    if (in_error()) return;
    errno = 0;
    count = static_cast<uint32_t>(std::fwrite(buffer, 1, n, file_));
    // A full disk shows as a short count; the document writer turns that
    // into FE_DISK_FULL.
    if (count < n && errno != ENOSPC && errno != EFBIG) set_error(Common::Error::from_errno(errno, Common::FE_WRITE));
  }
  bool flush() override {
    if (!in_error() && std::fflush(file_) != 0) set_error(Common::Error::from_errno(errno, Common::FE_WRITE));
    return !in_error();
  }

 private:
  std::FILE* file_;
};

}  // namespace vxxml
