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

// UTF-8 <-> UTF-16 per code unit (a surrogate pair becomes two three-byte
// sequences); for logs, tests and tools.
std::string to_utf8(std::u16string_view text);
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
std::u16string from_utf8(std::string_view bytes);

// Decimal parsing with the rules of attribute_unsigned: leading blanks and a
// sign accepted, parsing stops at the first non-digit, 0 without digits.
uint32_t parse_unsigned32(std::string_view text);
int32_t parse_signed32(std::string_view text);
uint64_t parse_unsigned64(std::string_view text);
int64_t parse_signed64(std::string_view text);

}  // namespace Common
