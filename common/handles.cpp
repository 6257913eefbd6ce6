#include "common/handles.h"

#include <unicode/ucnv.h>

#include <cerrno>

namespace Common {

bool write_all(int fd, const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t put = ::write(fd, next, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    next += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

void converter_closer::operator()(UConverter* converter) const noexcept { ucnv_close(converter); }

}  // namespace Common
