/*
 * The out-of-line parts of the handle owners: loops that write or read a descriptor to completion,
 * retrying reads and writes interrupted by EINTR, and the converter closer, kept here so that
 * ICU's header is included in this file rather than in handles.h.
 */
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
      // A write that stores nothing makes no progress, so it is reported as EIO; retrying would
      // spin, and the caller is promised errno.
      if (put == 0) errno = EIO;
      return false;
    }
    next += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

read_all_result read_all(int fd, size_t limit) {
  // Read straight into the result: the bytes are copied once, whatever
  // their number.
  constexpr size_t kChunk = 64 * 1024;
  read_all_result result;
  std::string& bytes = result.bytes;
  for (;;) {
    const size_t room = limit - bytes.size();
    // Near the limit the request asks for one byte past it. With limit 10 and nothing read yet,
    // room is 10 and want is 11; if 11 bytes arrive, size 11 exceeds 10 and too_large is set.
    const size_t want = room < kChunk ? room + 1 : kChunk;
    const size_t before = bytes.size();
    bytes.resize(before + want);
    ssize_t got = ::read(fd, bytes.data() + before, want);
    // Trims the unused tail, so `bytes` holds exactly what arrived, also on end of data and on
    // failure.
    bytes.resize(before + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.error = errno;
      return result;
    }
    if (got == 0) return result;
    if (bytes.size() > limit) {
      result.too_large = true;
      return result;
    }
  }
}

void converter_closer::operator()(UConverter* converter) const noexcept { ucnv_close(converter); }

}  // namespace Common
