// A read-only, random-access file over a byte buffer it owns, and an output
// stream that collects what is written in memory.
#pragma once

#include <string>

#include "common/file_object.h"

namespace Common {

class MemoryFile : public ri_file {
 public:
  explicit MemoryFile(std::string bytes);
  void read(void* buffer, uint32_t n, uint32_t& count) override;
  [[nodiscard]] int64_t seek_set(int64_t offset) override;
  [[nodiscard]] int64_t seek_cur(int64_t offset) override;
  [[nodiscard]] int64_t seek_end(int64_t offset) override;
  uint64_t size() override { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  int64_t position_ = 0;
};

// Everything written, in order; a document is put together here before it
// replaces its file in one piece.
class MemoryOutput : public o_file {
 public:
  void write(const void* buffer, uint32_t n, uint32_t& count) override;
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace Common
