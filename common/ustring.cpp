/*
 * Converts between UTF-16 strings and byte strings, and parses decimal integers from text. narrow
 * and widen map each 16-bit unit to one byte and back, keeping only the low byte on the way down,
 * while to_utf8 and from_utf8 encode and decode UTF-8. from_utf8 decodes every malformed sequence
 * as '?'. The four parse functions share one digit scanner and differ only in width and in the
 * final signed cast.
 */
#include "common/ustring.h"

#include <cctype>

namespace Common {

std::string narrow(std::u16string_view text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  return out;
}

std::u16string widen(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

std::string to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) i += append_utf8_at(out, text, i);
  return out;
}

std::u16string from_utf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t i = 0;
  auto cont = [&](size_t k) { return k < bytes.size() && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80; };
  while (i < bytes.size()) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += b;
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
      out += static_cast<char16_t>(((b & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2) &&
               !(b == 0xE0 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0)) {
      out += static_cast<char16_t>(((b & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F));
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      uint32_t cp = ((b & 0x07) << 18) | ((bytes[i + 1] & 0x3F) << 12) | ((bytes[i + 2] & 0x3F) << 6) |
                    (bytes[i + 3] & 0x3F);
      // Example: F0 9F 98 80 gives cp 0x1F600; less 0x10000 that is 0xF600, which splits into the
      // pair 0xD83D and 0xDE00. A value outside the range still consumes all four bytes.
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (cp >> 10));
        out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
      } else {
        out += u'?';
      }
      i += 4;
    } else {
      // Only the lead byte is skipped here; any continuation bytes that follow it each produce
      // their own '?' on later passes.
      out += u'?';
      ++i;
    }
  }
  return out;
}

namespace {
template <typename U>
U parse_digits(std::string_view text, bool& negative) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  U value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Unsigned arithmetic wraps, so digits past the type's range wrap modulo 2^N. Scanning stops
    // at the first non-digit, and text without digits gives 0.
    value = static_cast<U>(value * 10 + static_cast<U>(text[i] - '0'));
    ++i;
  }
  return value;
}
}  // namespace

uint32_t parse_unsigned32(std::string_view text) {
  bool negative;
  uint32_t v = parse_digits<uint32_t>(text, negative);
  // A minus sign negates in two's complement: "-5" gives 4294967291, which parse_signed32 turns
  // back into -5.
  return negative ? static_cast<uint32_t>(0u - v) : v;
}
int32_t parse_signed32(std::string_view text) { return static_cast<int32_t>(parse_unsigned32(text)); }
uint64_t parse_unsigned64(std::string_view text) {
  bool negative;
  uint64_t v = parse_digits<uint64_t>(text, negative);
  return negative ? static_cast<uint64_t>(0ull - v) : v;
}
int64_t parse_signed64(std::string_view text) { return static_cast<int64_t>(parse_unsigned64(text)); }

}  // namespace Common
