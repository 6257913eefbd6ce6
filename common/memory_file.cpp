/*
 * An in-memory random-access file: reads copy from the owned string at a signed position that the
 * three seek methods move without limits. The output class appends every write to its string, and
 * fails only when its error state is set.
 */
#include "common/memory_file.h"

#include <algorithm>
#include <cstring>

namespace Common {

MemoryFile::MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}

void MemoryFile::read(void* buffer, uint32_t n, uint32_t& count) {
  count = 0;
  // A negative position, one at or past the end, or an error state all give a count of 0 and copy
  // nothing.
  if (in_error() || position_ < 0 || static_cast<uint64_t>(position_) >= bytes_.size()) return;
  uint64_t left = bytes_.size() - static_cast<uint64_t>(position_);
  // Clamped to what is left: with 4 bytes left and n of 10, count is 4.
  count = static_cast<uint32_t>(std::min<uint64_t>(n, left));
  std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += count;
}

// Seeking sets the position without checks; reads past the end deliver 0.
int64_t MemoryFile::seek_set(int64_t offset) { return position_ = offset; }
int64_t MemoryFile::seek_cur(int64_t offset) { return position_ += offset; }
int64_t MemoryFile::seek_end(int64_t offset) { return position_ = static_cast<int64_t>(bytes_.size()) + offset; }

void MemoryOutput::write(const void* buffer, uint32_t n, uint32_t& count) {
  count = 0;
  if (in_error()) return;
  bytes_.append(static_cast<const char*>(buffer), n);
  count = n;
}

}  // namespace Common
