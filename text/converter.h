// Processor::Converter: the one interface for converting between the
// program's UTF-16 strings and byte encodings. Outputs are not terminated.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/handles.h"

namespace Processor {

class Converter {
 public:
  // What an encode does with a character the code page cannot represent.
  enum class ErrorMode { kSubstitute, kSkip, kStop };
  // The converters create() makes: the locale's code page (ICU's default
  // converter) and UTF-8. The product's other components know more kinds.
  enum class Kind { kLocaleCodePage, kUtf8 };

  virtual size_t max_bytes(size_t units) const = 0;
  virtual size_t max_bytes(const std::u16string& text) const = 0;
  virtual size_t decode(char16_t* out, size_t capacity, const char* bytes, size_t length) = 0;
  virtual size_t decode_append(std::u16string& text, const char* bytes, size_t length) = 0;
  virtual size_t encode(char* out, size_t capacity, const char16_t* units, size_t count) = 0;
  virtual size_t encode(char* out, size_t capacity, const std::u16string& text) = 0;
  // False where the converter has no such choice (or no mode of that value).
  [[nodiscard]] virtual bool set_error_mode(ErrorMode mode);
  virtual ~Converter();

  // Null for a kind this program does not make.
  static std::unique_ptr<Converter> create(Kind kind);
  // Low byte of each unit.
  static std::unique_ptr<Converter> create_plain();
};

// A converter over an ICU converter handle. One whose handle could not be
// opened still exists (is_open() false): it converts nothing.
class ConverterICU : public Converter {
 public:
  // Takes ownership of `handle` (may be null).
  explicit ConverterICU(UConverter* handle);
  // Opens the named code page (null: the locale's code page).
  static std::unique_ptr<ConverterICU> open(const char* code_page);
  ~ConverterICU() override;
  ConverterICU(const ConverterICU&) = delete;
  ConverterICU& operator=(const ConverterICU&) = delete;

  bool is_open() const { return handle_ != nullptr; }
  size_t max_bytes(size_t units) const override;
  size_t max_bytes(const std::u16string& text) const override;
  size_t decode(char16_t* out, size_t capacity, const char* bytes, size_t length) override;
  size_t decode_append(std::u16string& text, const char* bytes, size_t length) override;
  size_t encode(char* out, size_t capacity, const char16_t* units, size_t count) override;
  size_t encode(char* out, size_t capacity, const std::u16string& text) override;
  [[nodiscard]] bool set_error_mode(ErrorMode mode) override;

  // Terminal mode: every character the code page cannot represent is
  // replaced by the code page's substitute, or by "?" where that substitute
  // is a control byte (US-ASCII's and ISO-8859-1's SUB, which a terminal
  // does not show), and counted. False when no ICU converter is open.
  [[nodiscard]] bool substitute_for_terminal();
  // Characters replaced by the last encode in terminal mode.
  size_t substituted() const { return substituted_; }
  // Whether every character of `text` has a mapping in the code page (in
  // terminal mode; false otherwise and without a converter).
  bool can_encode(const std::u16string& text);

 private:
  Common::unique_converter handle_;
  bool terminal_mode_ = false;
  size_t substituted_ = 0;
};

class ConverterUTF8 : public Converter {
 public:
  size_t max_bytes(size_t units) const override { return units * 4; }
  size_t max_bytes(const std::u16string& text) const override { return text.size() * 4; }
  size_t decode(char16_t* out, size_t capacity, const char* bytes, size_t length) override;
  size_t decode_append(std::u16string& text, const char* bytes, size_t length) override;
  size_t encode(char* out, size_t capacity, const char16_t* units, size_t count) override;
  size_t encode(char* out, size_t capacity, const std::u16string& text) override;
};

class ConverterFast : public Converter {
 public:
  size_t max_bytes(size_t units) const override { return units; }
  size_t max_bytes(const std::u16string& text) const override { return text.size(); }
  size_t decode(char16_t* out, size_t capacity, const char* bytes, size_t length) override;
  size_t decode_append(std::u16string& text, const char* bytes, size_t length) override;
  size_t encode(char* out, size_t capacity, const char16_t* units, size_t count) override;
  size_t encode(char* out, size_t capacity, const std::u16string& text) override;
};

// The code page of the locale, as the program's ICU default converter uses
// it: taken from setlocale(LC_CTYPE, NULL) or, when that is missing, "C" or
// "POSIX", from the first of LC_ALL, LC_CTYPE and LANG that is set (the part
// after "." up to "@"); without such a part the C library's code set name of
// its current locale, failing that "US-ASCII". Computed on every call.
std::string default_code_page();

// The converter for texts shown on the terminal (catalogue texts, the
// licence, names from packages): the locale's code page in terminal mode
// (ConverterICU::substitute_for_terminal), so that a character the terminal
// cannot show never cuts the rest of a text off; the plain converter when
// ICU cannot open the code page.
std::unique_ptr<Converter> create_terminal_converter();

}  // namespace Processor
