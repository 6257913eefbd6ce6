// Writes a ZIP archive member by member, each deflated, streaming from the
// source files so a large package never sits in memory.
#pragma once

#include <cstdio>
#include <string>

class ZipWriter {
 public:
  // Creates (truncates) `path`. ok() tells whether it could.
  explicit ZipWriter(const std::string& path);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  bool ok() const { return file_ != nullptr && error_.empty(); }
  const std::string& error() const { return error_; }

  // Appends `source` deflated under `name`; false with error() set.
  bool add_file(const std::string& name, const std::string& source);
  // Writes the central directory and the end record and closes the file.
  bool finish();

 private:
  bool fail(const std::string& text);
  bool write(const void* data, size_t n);
  void put16(std::string& out, uint32_t v);
  void put32(std::string& out, uint32_t v);

  FILE* file_ = nullptr;
  std::string error_;
  std::string directory_;
  uint32_t entries_ = 0;
};
