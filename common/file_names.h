// File names: UTF-16 inside the framework, bytes in the system calls.
//
// Bytes that the system character set cannot express travel as the code units
// U+F880..U+F8FF (0xF800 + byte), so a name read from a directory always opens
// again under the name it was listed with.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Common {

// UTF-16 name -> bytes through the process-wide file-name converter (the
// locale's character set). Nothing when the name cannot be expressed (the
// caller reports FE_NO_MEMORY).
[[nodiscard]] std::optional<std::string> file_name_to_bytes(std::u16string_view name);
// Bytes -> UTF-16; never fails: a byte the character set cannot decode
// becomes U+F800 + byte.
std::u16string file_name_from_bytes(std::string_view bytes);

// Joins a name to a base path (bytes): a name starting with "/" restarts at
// "/"; empty components and "." are skipped; ".." drops the last component
// but never climbs above "/".
std::string join_path(std::string_view base, std::string_view name);

// One converter between file names and bytes in a named character set. Not
// guarded: the process-wide instance behind the functions above is.
class FileNameConverter {
 public:
  // nullptr: ICU's default converter (the locale's character set).
  explicit FileNameConverter(const char* charset);
  ~FileNameConverter();
  FileNameConverter(const FileNameConverter&) = delete;
  FileNameConverter& operator=(const FileNameConverter&) = delete;

  [[nodiscard]] bool to_bytes(std::u16string_view name, std::string& bytes);
  std::u16string from_bytes(std::string_view bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Common
