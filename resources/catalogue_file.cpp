/*
 * Converts the message catalogue between three forms: a tab-separated source text, one message per
 * line, its binary image, and the entries in memory. parse_catalogue_source and
 * read_catalogue_image produce entries; format_catalogue_line and build_catalogue_image turn
 * entries back into source lines or an image. The image is two little-endian 32-bit words (message
 * count, text-area size), one 32-bit offset per message relative to the text area, then the
 * zero-terminated texts. build_message_names_header turns a separate names file into the generated
 * enum Msg. Every function returns its value or a line-numbered error through CatalogueResult,
 * never both.
 */
#include "resources/catalogue_file.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <map>

#include "common/text_lines.h"

namespace {

// What any of the functions below gives back when it fails, whatever it
// would have made.
struct Failure {
  std::string error;
  template <class T>
  operator CatalogueResult<T>() && {
    return {std::nullopt, std::move(error)};
  }
};

std::string line_error(size_t line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly `digits` hex digits at `pos`, most significant first: "00e9" gives 0xE9. It fails
// when the text ends too soon or a digit is not hex; `value` is meaningful only on true.
bool parse_hex(const std::string& text, size_t pos, size_t digits, uint32_t& value) {
  if (pos + digits > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    int v = hex_value(text[pos + i]);
    if (v < 0) return false;
    value = value << 4 | static_cast<uint32_t>(v);
  }
  return true;
}

// Decodes one UTF-8 character strictly; 0 on a malformed sequence.
size_t decode_utf8(const std::string& text, size_t pos, uint32_t& c) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  size_t length;
  uint32_t min;
  if (lead < 0x80) {
    c = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1Fu;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0Fu;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07u;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed, not shortened.
  if (pos + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    c = c << 6 | (byte(pos + i) & 0x3Fu);
  }
  // Rejects overlong forms (E0 80 80 gives 0, below 0x800), values beyond Unicode, and encoded
  // surrogates, which UTF-16 could not hold as one character.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

// Plain UTF-8 encoding with no checks. Callers pass only scalar values, since
// format_catalogue_line escapes lone surrogates.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_escape(std::string& out, const char* prefix, uint32_t value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

bool parse_text(const std::string& field, bool eight_bit, CatalogueEntry& entry, std::string& what) {
  for (size_t pos = 0; pos < field.size();) {
    char c = field[pos];
    if (c == '\\') {
      if (pos + 1 >= field.size()) {
        what = "backslash at the end of the text";
        return false;
      }
      char e = field[pos + 1];
      uint32_t value = 0;
      switch (e) {
        case '\\': value = '\\'; pos += 2; break;
        case 'n': value = '\n'; pos += 2; break;
        case 't': value = '\t'; pos += 2; break;
        case 'r': value = '\r'; pos += 2; break;
        case 'u':
          if (eight_bit || !parse_hex(field, pos + 2, 4, value)) {
            what = eight_bit ? "\\u in an 8bit text (use \\xHH)" : "\\u needs four hex digits";
            return false;
          }
          pos += 6;
          break;
        case 'x':
          if (!eight_bit || !parse_hex(field, pos + 2, 2, value)) {
            what = eight_bit ? "\\x needs two hex digits" : "\\x in a utf16 text (use \\uXXXX)";
            return false;
          }
          pos += 4;
          break;
        default:
          what = std::string("unknown escape \\") + e;
          return false;
      }
      // The image ends every text with a zero, so a zero inside one would cut it short when read
      // back.
      if (value == 0) {
        what = "a zero character cannot be stored (it ends the text)";
        return false;
      }
      if (eight_bit)
        entry.bytes.push_back(static_cast<char>(value));
      else
        entry.text.push_back(static_cast<char16_t>(value));
      continue;
    }
    // 8-bit texts take the source bytes as they are, with no UTF-8 check.
    if (eight_bit) {
      entry.bytes.push_back(c);
      ++pos;
      continue;
    }
    uint32_t code_point = 0;
    size_t used = decode_utf8(field, pos, code_point);
    if (used == 0) {
      what = "invalid UTF-8 at byte " + std::to_string(pos + 1) + " of the text";
      return false;
    }
    // Splits a supplementary character into a surrogate pair. U+1F600 less 0x10000 is 0xF600;
    // 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      entry.text.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
      entry.text.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
      entry.text.push_back(static_cast<char16_t>(code_point));
    }
    pos += used;
  }
  return true;
}

// Little-endian. Overwrites four bytes already present in `out`; it does not append.
void put32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Little-endian read of four bytes at `at`; the caller has checked that they lie inside `in`.
uint32_t get32(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(in[at + static_cast<size_t>(i)]);
  return v;
}

}  // namespace

// Numbers must run 0, 1, 2, … with none left out, so an entry's index is its message number. Blank
// lines and lines starting with '#' are skipped. A source with no message at all fails.
CatalogueResult<std::vector<CatalogueEntry>> parse_catalogue_source(const std::string& source) {
  std::vector<CatalogueEntry> entries;
  size_t line_number = 0;
  for (std::string& line : Common::text_lines(source)) {
    ++line_number;
    // Drops the CR of CRLF line ends so that it does not become part of the text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;

    size_t tab1 = line.find('\t');
    if (tab1 == std::string::npos) {
      return Failure{line_error(line_number, "expected \"N<TAB>utf16|8bit<TAB>text\"")};
    }
    std::string number = line.substr(0, tab1);
    // At most nine digits keeps the number below 2^32, so std::stoul cannot throw.
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) {
      return Failure{line_error(line_number, "bad message number \"" + number + "\"")};
    }
    size_t n = std::stoul(number);
    if (n != entries.size()) {
      return Failure{
          line_error(line_number, "expected message " + std::to_string(entries.size()) + ", found " + number)};
    }
    size_t tab2 = line.find('\t', tab1 + 1);
    // Without a second tab the rest of the line is the kind and the text is empty.
    std::string kind = line.substr(tab1 + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab1 - 1);
    std::string field = tab2 == std::string::npos ? std::string() : line.substr(tab2 + 1);
    CatalogueEntry entry;
    if (kind == "8bit") {
      entry.eight_bit = true;
    } else if (kind != "utf16") {
      return Failure{line_error(line_number, "kind must be utf16 or 8bit, not \"" + kind + "\"")};
    }
    std::string what;
    if (!parse_text(field, entry.eight_bit, entry, what)) {
      return Failure{line_error(line_number, what)};
    }
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) {
    return Failure{"no messages"};
  }
  return {std::move(entries), {}};
}

// Produces a line that parse_catalogue_source reads back as the same entry. Bytes from 0x7F up in
// 8-bit texts and control characters are escaped. A final space is escaped too, so it stays
// visible and cannot be lost as trailing white space.
std::string format_catalogue_line(size_t n, const CatalogueEntry& entry) {
  std::string line = std::to_string(n);
  line += entry.eight_bit ? "\t8bit\t" : "\tutf16\t";
  if (entry.eight_bit) {
    for (size_t i = 0; i < entry.bytes.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(entry.bytes[i]);
      bool last = i + 1 == entry.bytes.size();
      if (b == '\\') line += "\\\\";
      else if (b == '\n') line += "\\n";
      else if (b == '\t') line += "\\t";
      else if (b == '\r') line += "\\r";
      else if (b < 0x20 || b >= 0x7F || (b == ' ' && last)) append_escape(line, "\\x", b, 2);
      else line.push_back(static_cast<char>(b));
    }
    return line;
  }
  const std::u16string& t = entry.text;
  for (size_t i = 0; i < t.size(); ++i) {
    uint32_t u = t[i];
    bool last = i + 1 == t.size();
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      append_utf8(line, 0x10000 + ((u - 0xD800) << 10) + (t[i + 1] - 0xDC00u));
      ++i;
    } else if (u == '\\') {
      line += "\\\\";
    } else if (u == '\n') {
      line += "\\n";
    } else if (u == '\t') {
      line += "\\t";
    } else if (u == '\r') {
      line += "\\r";
    } else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0xA0 || (u >= 0xD800 && u <= 0xDFFF) ||
               (u == ' ' && last)) {
      // Invisible or ambiguous in a text editor: shown as the unit's number.
      append_escape(line, "\\u", u, 4);
    } else {
      append_utf8(line, u);
    }
  }
  return line;
}

// Example: "Hi" (UTF-16) and "ab" (8-bit) give a text area of (2+1)*2 + 3 = 9 bytes. The texts
// start at byte 8 + 4*2 = 16, with offsets 0 and 6.
CatalogueResult<std::string> build_catalogue_image(const std::vector<CatalogueEntry>& entries) {
  uint64_t text_size = 0;
  for (const auto& e : entries)
    text_size += e.eight_bit ? e.bytes.size() + 1 : (e.text.size() + 1) * 2;
  // The count limit keeps 4 * count within 32 bits; the size limit keeps the whole image, header
  // and table included, addressable by 32-bit offsets.
  if (entries.size() > 0x3FFFFFFF || text_size > 0xFFFFFFFFu - 8 - 4 * entries.size()) {
    return Failure{"catalogue too large for 32-bit offsets"};
  }
  size_t table = 8;
  size_t area = table + 4 * entries.size();
  std::string image(area, '\0');
  put32(image, 0, static_cast<uint32_t>(entries.size()));
  put32(image, 4, static_cast<uint32_t>(text_size));
  // UTF-16 texts first, in number order, then the 8-bit ones: the layout the
  // product's other components expect, and what lets a reader tell the kinds
  // apart without a marker.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t n = 0; n < entries.size(); ++n) {
      const CatalogueEntry& e = entries[n];
      if (e.eight_bit != (pass == 1)) continue;
      // The offset is taken before the text is appended, relative to the start of the text area.
      put32(image, table + 4 * n, static_cast<uint32_t>(image.size() - area));
      if (e.eight_bit) {
        for (char b : e.bytes)
          if (b == 0) {
            return Failure{"message " + std::to_string(n) + " contains a zero byte"};
          }
        image += e.bytes;
        image.push_back('\0');
      } else {
        for (char16_t u : e.text) {
          if (u == 0) {
            return Failure{"message " + std::to_string(n) + " contains a zero unit"};
          }
          image.push_back(static_cast<char>(u & 0xFF));
          image.push_back(static_cast<char>(u >> 8));
        }
        image.append(2, '\0');
      }
    }
  }
  return {std::move(image), {}};
}

// Widths are 64-bit, so 8 + 4 * count and the area bounds cannot overflow for any header values.
CatalogueResult<std::vector<CatalogueEntry>> read_catalogue_image(const std::string& image) {
  if (image.size() < 8) {
    return Failure{"file too short for the catalogue header"};
  }
  uint64_t count = get32(image, 0);
  uint64_t text_size = get32(image, 4);
  uint64_t area = 8 + 4 * count;
  if (image.size() < area + text_size) {
    return Failure{"file ends inside the " + std::string(image.size() < area ? "offset table" : "text area") + " (" +
                   std::to_string(image.size()) + " bytes, " + std::to_string(area + text_size) + " expected)"};
  }
  const char* texts = image.data() + area;
  uint64_t utf16_end = 0;
  std::vector<CatalogueEntry> entries(count);
  for (uint64_t n = 0; n < count; ++n) {
    uint64_t offset = get32(image, 8 + 4 * n);
    if (offset > text_size) {
      return Failure{"message " + std::to_string(n) + ": offset " + std::to_string(offset) + " beyond the text area"};
    }
    CatalogueEntry& e = entries[n];
    // Follows the builder's layout: a text is read as UTF-16 when its offset equals the end of the
    // UTF-16 texts so far (0 at first) and a zero unit is found before the area ends. Any other
    // text is taken as 8-bit, ending at its first zero byte.
    if (offset == utf16_end) {
      uint64_t pos = offset;
      std::u16string text;
      bool ended = false;
      while (pos + 2 <= text_size) {
        char16_t u = static_cast<char16_t>(static_cast<unsigned char>(texts[pos]) |
                                           static_cast<unsigned char>(texts[pos + 1]) << 8);
        pos += 2;
        if (u == 0) {
          ended = true;
          break;
        }
        text.push_back(u);
      }
      if (ended) {
        e.text = std::move(text);
        utf16_end = pos;
        continue;
      }
    }
    e.eight_bit = true;
    // Searches only up to the end of the text area; the bytes after it belong to nothing.
    const void* nul = std::memchr(texts + offset, 0, text_size - offset);
    if (nul == nullptr) {
      return Failure{"message " + std::to_string(n) + " is not terminated inside the text area"};
    }
    e.bytes.assign(texts + offset, static_cast<const char*>(nul));
  }
  return {std::move(entries), {}};
}

namespace {

// Reads "N<TAB>Name" lines with exactly one tab. Each name must be an identifier and each number
// must lie below message_count. A name or a number given twice fails and cites the earlier line.
// Numbers without a name are allowed.
bool make_names_header(const std::string& names, size_t message_count, const std::string& origin,
                       std::string& header, std::string& error) {
  struct Named {
    std::string name;
    size_t line;
  };
  std::map<size_t, Named> by_number;
  std::map<std::string, size_t> line_of_name;
  size_t line_number = 0;
  for (std::string& line : Common::text_lines(names)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos || line.find('\t', tab + 1) != std::string::npos) {
      error = line_error(line_number, "expected \"N<TAB>Name\"");
      return false;
    }
    std::string number = line.substr(0, tab);
    std::string name = line.substr(tab + 1);
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) {
      error = line_error(line_number, "bad message number \"" + number + "\"");
      return false;
    }
    bool identifier = !name.empty() && (name[0] < '0' || name[0] > '9') &&
                      name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
                          std::string::npos;
    if (!identifier) {
      error = line_error(line_number, "name \"" + name + "\" is not an identifier");
      return false;
    }
    size_t n = std::stoul(number);
    if (n >= message_count) {
      error = line_error(line_number, "message " + std::to_string(n) + " is not in the catalogue (it holds " +
                                          std::to_string(message_count) + " messages)");
      return false;
    }
    if (auto it = line_of_name.find(name); it != line_of_name.end()) {
      error = line_error(line_number,
                         "name " + name + " given twice (first on line " + std::to_string(it->second) + ")");
      return false;
    }
    if (auto it = by_number.find(n); it != by_number.end()) {
      error = line_error(line_number, "message " + std::to_string(n) + " named twice (" + it->second.name +
                                          " on line " + std::to_string(it->second.line) + ")");
      return false;
    }
    line_of_name[name] = line_number;
    by_number[n] = Named{name, line_number};
  }
  header = "// Generated by vxmsg from " + origin + ": edit those, not this file.\n"
           "#pragma once\n"
           "\n"
           "// The catalogue messages the program uses, by what they are for. The\n"
           "// message functions take these only: a bare number does not compile.\n"
           "enum class Msg : int {\n";
  // std::map orders the enumerators by message number, whatever the order of the names file.
  for (const auto& [n, named] : by_number) header += "  " + named.name + " = " + std::to_string(n) + ",\n";
  header += "};\n";
  return true;
}

}  // namespace

// Moves the helper's out-parameters into the CatalogueResult form the other builders return.
CatalogueResult<std::string> build_message_names_header(const std::string& names, size_t message_count,
                                                        const std::string& origin) {
  std::string header;
  std::string error;
  if (!make_names_header(names, message_count, origin, header, error)) return {std::nullopt, error};
  return {std::move(header), {}};
}
