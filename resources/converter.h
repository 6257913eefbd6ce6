// Processor::Converter: the one interface for converting between the
// program's UTF-16 strings and byte encodings. Outputs are not terminated.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace Processor {

class Converter {
 public:
  virtual size_t max_bytes(size_t units) const = 0;
  virtual size_t max_bytes(const std::u16string& text) const = 0;
  virtual size_t decode(char16_t* out, size_t capacity, const char* bytes, size_t length) = 0;
  virtual size_t decode_append(std::u16string& text, const char* bytes, size_t length) = 0;
  virtual size_t encode(char* out, size_t capacity, const char16_t* units, size_t count) = 0;
  virtual size_t encode(char* out, size_t capacity, const std::u16string& text) = 0;
  // 0 substitute, 1 skip, 2 stop at unmappable characters.
  virtual bool set_error_mode(int mode);
  virtual ~Converter();

  // 0 ICU default (the locale's code page), 1 UTF-8; others: null.
  static std::unique_ptr<Converter> create(int kind);
  // Low byte of each unit.
  static std::unique_ptr<Converter> create_plain();
};

}  // namespace Processor
