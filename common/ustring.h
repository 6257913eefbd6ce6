// UTF-16 strings and the byte <-> code unit conversions used all over the
// framework: narrow cuts each code unit to its low byte, widen makes each byte
// one code unit. Neither is a character-set conversion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Common {

using ustring = std::u16string;

std::string narrow(std::u16string_view text);
std::u16string widen(std::string_view bytes);

// UTF-8 <-> UTF-16 for logs, tests and tools. A surrogate pair is one
// four-byte sequence; a lone surrogate has no UTF-8 form and is written as
// the three bytes of its code unit.
std::string to_utf8(std::u16string_view text);

inline bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
inline bool is_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Appends one code unit's UTF-8 bytes (one, two or three).
inline void append_utf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}
// Appends the character that starts at text[i] and returns the code units it
// took: 2 for a surrogate pair (four bytes), else 1.
inline size_t append_utf8_at(std::string& out, std::u16string_view text, size_t i) {
  char16_t c = text[i];
  if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
    uint32_t cp = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  append_utf8(out, c);
  return 1;
}
std::u16string from_utf8(std::string_view bytes);

// Decimal parsing with the rules of attribute_unsigned: leading blanks and a
// sign accepted, parsing stops at the first non-digit, 0 without digits.
uint32_t parse_unsigned32(std::string_view text);
int32_t parse_signed32(std::string_view text);
uint64_t parse_unsigned64(std::string_view text);
int64_t parse_signed64(std::string_view text);

}  // namespace Common
