// The document reader: sniffs binary XML, otherwise parses the text dialect
// (UTF-8 only, five entities, character references, CDATA, comments and
// processing instructions skipped, whitespace normalised) into XmlElements.
//
// The whole input is read into one buffer first and then scanned with plain
// pointer loops; text runs are converted to UTF-16 in one pass each and
// appended to their segment, so allocation happens per element and per
// segment, never per byte. Positions are not tracked while scanning: on
// failure the line and column are counted once from the start of the buffer
// up to the failing item.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "common/binary_xml.h"
#include "common/xml_element.h"

namespace Common {
namespace {

enum : uint8_t {
  kText = 1,       // may stand in a text run: 0x21 and above except '&' and '<'
  kSpace = 2,      // TAB, LF, CR, space
  kNameStart = 4,  // A-Z a-z _ :
  kName = 8,       // name characters: the above plus 0-9 . -
};

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> t{};
  for (int c = 0x21; c < 256; ++c) t[c] = kText;
  t['&'] = 0;
  t['<'] = 0;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = kSpace;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kNameStart | kName;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kNameStart | kName;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kName;
  t['_'] |= kNameStart | kName;
  t[':'] |= kNameStart | kName;
  t['.'] |= kName;
  t['-'] |= kName;
  return t;
}
constexpr std::array<uint8_t, 256> kClasses = make_classes();

inline bool is_text(unsigned char c) { return kClasses[c] & kText; }
inline bool is_space(unsigned char c) { return kClasses[c] & kSpace; }
inline bool is_name_start(unsigned char c) { return kClasses[c] & kNameStart; }
inline bool is_name(unsigned char c) { return kClasses[c] & kName; }

// Decodes the multi-byte UTF-8 sequence at s (s[0] >= 0x80) into out[0] or,
// for a character beyond U+FFFF, its surrogate pair out[0], out[1]; `units`
// receives how many. Returns the bytes used, or 0 when the bytes are not the
// shortest form of a character in U+0080..U+FFFD or U+10000..U+10FFFF.
//
// Encoded surrogates are refused, with one exception: a high surrogate
// directly followed by a low one, each as three bytes. Earlier writers
// encoded every UTF-16 code unit by itself and so stored characters beyond
// U+FFFF that way; such files read as the pair they meant, and the next
// write stores the four-byte form.
inline int decode_multibyte(const unsigned char* s, char16_t* out, int& units) {
  units = 1;
  unsigned c = s[0];
  if (c < 0xC2) return 0;  // a stray continuation byte or an overlong lead
  if (c < 0xE0) {
    if ((s[1] & 0xC0) != 0x80) return 0;
    out[0] = static_cast<char16_t>(((c & 0x1F) << 6) | (s[1] & 0x3F));
    return 2;
  }
  if (c < 0xF0) {
    unsigned c1 = s[1];
    if ((c1 & 0xC0) != 0x80 || (c == 0xE0 && c1 < 0xA0)) return 0;
    if ((s[2] & 0xC0) != 0x80) return 0;
    unsigned u = ((c & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (s[2] & 0x3F);
    if (u >= 0xD800 && u <= 0xDFFF) {
      // Only a high surrogate followed by a low one (ED B0..BF xx). The
      // input ends in NUL bytes, which stop these checks at the end.
      if (u > 0xDBFF || s[3] != 0xED || s[4] < 0xB0 || s[4] > 0xBF || (s[5] & 0xC0) != 0x80) return 0;
      out[0] = static_cast<char16_t>(u);
      out[1] = static_cast<char16_t>(0xDC00 | ((s[4] & 0x0F) << 6) | (s[5] & 0x3F));
      units = 2;
      return 6;
    }
    if (u >= 0xFFFE) return 0;
    out[0] = static_cast<char16_t>(u);
    return 3;
  }
  if (c > 0xF4) return 0;
  unsigned c1 = s[1];
  if ((c1 & 0xC0) != 0x80 || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return 0;
  if ((s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) return 0;
  uint32_t cp = ((c & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((s[2] & 0x3FU) << 6) | (s[3] & 0x3FU);
  cp -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 | (cp >> 10));
  out[1] = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  units = 2;
  return 4;
}

class TextParser {
 public:
  // [begin, end) is the text; at least four NUL bytes must follow end, so
  // that short look-aheads never leave the buffer.
  TextParser(const unsigned char* begin, const unsigned char* end, std::unique_ptr<XmlElement>& root)
      : end_(end), p_(begin), root_(root) {}

  // On failure, failed_at() is where reading stopped.
  bool parse();
  const unsigned char* failed_at() const { return fail_; }

 private:
  // How whitespace in content is treated at the moment.
  enum class Space { kDrop, kNone, kPending };

  bool fail(const unsigned char* at) {
    fail_ = at;
    return false;
  }
  bool at_end() const { return p_ >= end_; }
  void skip_space() {
    while (is_space(*p_)) ++p_;
  }
  bool skip_comment();
  bool skip_instruction();
  bool skip_misc();
  bool read_name(std::string& name);
  bool append_run(std::u16string& out, unsigned char quote);
  bool append_reference(std::u16string& out);
  bool append_cdata(std::u16string& out);
  bool read_attribute_value(std::u16string& out);
  // Reads a start tag at p_ into a new element; empty is set for "/>".
  bool read_start_tag(XmlElement& element, bool& empty);
  // The name of the element whose start tag is at p_.
  std::string_view element_name();
  bool read_end_tag(const XmlElement& element);

  const unsigned char* end_;
  const unsigned char* p_;
  const unsigned char* fail_ = nullptr;
  std::unique_ptr<XmlElement>& root_;
  // Attributes of the start tag being read; kept between tags so that their
  // names reuse their room.
  struct PendingAttribute {
    const unsigned char* start = nullptr;
    std::string name;
    std::u16string value;
  };
  std::vector<PendingAttribute> attributes_;
  // The segment being read; it goes into the tree when it ends.
  std::u16string segment_;
};

bool TextParser::skip_comment() {
  // p_ is at "<!--"; "--" inside is allowed.
  const unsigned char* start = p_;
  const unsigned char* s = p_ + 4;
  for (;; ++s) {
    unsigned char c = *s;
    if (c == '-' && s[1] == '-' && s[2] == '>') break;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return fail(start);  // includes the end
  }
  p_ = s + 3;
  return true;
}

bool TextParser::skip_instruction() {
  // p_ is at "<?"; the XML declaration is one of these, so its encoding is
  // never looked at.
  const unsigned char* start = p_;
  const unsigned char* s = p_ + 2;
  while (!(s[0] == '?' && s[1] == '>')) {
    if (*s == 0) return fail(start);  // the end, or a NUL byte inside
    ++s;
  }
  p_ = s + 2;
  return true;
}

// Whitespace, comments and processing instructions, as they may stand before
// and after the root element.
bool TextParser::skip_misc() {
  for (;;) {
    skip_space();
    if (p_[0] != '<') return true;
    if (p_[1] == '?') {
      if (!skip_instruction()) return false;
    } else if (p_[1] == '!' && p_[2] == '-' && p_[3] == '-') {
      if (!skip_comment()) return false;
    } else {
      return true;
    }
  }
}

bool TextParser::read_name(std::string& name) {
  const unsigned char* s = p_;
  if (!is_name_start(*s)) return fail(s);
  while (is_name(*s)) ++s;
  name.assign(reinterpret_cast<const char*>(p_), static_cast<size_t>(s - p_));
  p_ = s;
  return true;
}

// Appends the text run at p_ (bytes from 0x21 up, not '&', '<' or quote).
bool TextParser::append_run(std::u16string& out, unsigned char quote) {
  const unsigned char* s = p_;
  const unsigned char* e = s;
  while (is_text(*e) && *e != quote) ++e;
  size_t old = out.size();
  out.resize(old + static_cast<size_t>(e - s));
  char16_t* o = out.data() + old;
  while (s < e) {
    unsigned char c = *s;
    if (c < 0x80) {
      *o++ = c;
      ++s;
      continue;
    }
    // Never more units than bytes: a four-byte or six-byte sequence gives
    // two units.
    int units = 0;
    int n = decode_multibyte(s, o, units);
    // A sequence cut short by the end of the run fails on the byte after it,
    // which is never a continuation byte.
    if (n == 0) {
      out.resize(static_cast<size_t>(o - out.data()));
      return fail(s);
    }
    o += units;
    s += n;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  p_ = e;
  return true;
}

bool TextParser::append_reference(std::u16string& out) {
  const unsigned char* start = p_;
  const unsigned char* s = p_ + 1;
  if (*s == '#') {
    ++s;
    bool hex = *s == 'x';
    if (hex) ++s;
    const unsigned char* digits = s;
    uint32_t value = 0;
    for (;; ++s) {
      unsigned char c = *s;
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        break;
      }
      // Saturate: anything this large is refused below anyway.
      value = std::min<uint32_t>(value * (hex ? 16 : 10) + d, 0x110000);
    }
    if (s == digits || *s != ';') return fail(start);
    if (value == 0xFFFE || value == 0xFFFF || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return fail(start);
    if (value >= 0x10000) {
      value -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (value >> 10));
      out += static_cast<char16_t>(0xDC00 | (value & 0x3FF));
    } else {
      out += static_cast<char16_t>(value);
    }
    p_ = s + 1;
    return true;
  }
  static constexpr struct {
    const char* name;
    size_t length;
    char16_t unit;
  } kEntities[] = {{"lt;", 3, u'<'}, {"gt;", 3, u'>'}, {"amp;", 4, u'&'}, {"apos;", 5, u'\''}, {"quot;", 5, u'"'}};
  for (const auto& entity : kEntities) {
    // strncmp stops at the NUL after the end of the input.
    if (std::strncmp(reinterpret_cast<const char*>(s), entity.name, entity.length) == 0) {
      out += entity.unit;
      p_ = s + entity.length;
      return true;
    }
  }
  return fail(start);
}

bool TextParser::append_cdata(std::u16string& out) {
  // p_ is at "<![CDATA[". Text taken literally; CR is dropped so that CR LF
  // line ends come back as LF.
  const unsigned char* start = p_;
  const unsigned char* s = p_ + 9;
  for (;;) {
    unsigned char c = *s;
    if (c == ']' && s[1] == ']' && s[2] == '>') break;
    if (c < 0x80) {
      if (c >= 0x20 || c == '\t' || c == '\n') {
        out += static_cast<char16_t>(c);
      } else if (c != '\r') {
        return fail(start);  // other control bytes, NUL, or the end of input
      }
      ++s;
      continue;
    }
    char16_t units[2];
    int count = 0;
    int n = decode_multibyte(s, units, count);
    if (n == 0) return fail(s);
    out.append(units, static_cast<size_t>(count));
    s += n;
  }
  p_ = s + 3;
  return true;
}

// p_ is at the opening quote. Whitespace is normalised as in content: dropped
// after the opening quote, one space between pieces, dropped before the
// closing quote.
bool TextParser::read_attribute_value(std::u16string& out) {
  out.clear();
  unsigned char quote = *p_++;
  Space space = Space::kDrop;
  for (;;) {
    unsigned char c = *p_;
    if (c == quote) {
      ++p_;
      return true;
    }
    if (is_space(c)) {
      skip_space();
      if (space == Space::kNone) space = Space::kPending;
      continue;
    }
    if (space == Space::kPending) out += u' ';
    space = Space::kNone;
    if (c == '&') {
      if (!append_reference(out)) return false;
    } else if (is_text(c)) {
      if (!append_run(out, quote)) return false;
    } else {
      return fail(p_);  // '<', a control byte, or the end of input
    }
  }
}

bool TextParser::read_start_tag(XmlElement& element, bool& empty) {
  // The element's name is already read; p_ stands after it. Attributes are
  // gathered first so that the element gets exactly the room they need.
  size_t count = 0;
  for (;;) {
    skip_space();
    unsigned char c = *p_;
    if (c == '>' || (c == '/' && p_[1] == '>')) {
      empty = c == '/';
      p_ += empty ? 2 : 1;
      break;
    }
    if (count == attributes_.size()) attributes_.emplace_back();
    PendingAttribute& attribute = attributes_[count++];
    attribute.start = p_;
    if (!read_name(attribute.name)) return false;
    skip_space();
    if (*p_ != '=') return fail(p_);
    ++p_;
    skip_space();
    if (*p_ != '"' && *p_ != '\'') return fail(p_);
    if (!read_attribute_value(attribute.value)) return false;
  }
  if (count == 0) return true;
  element.reserve_attributes(count);
  for (size_t i = 0; i < count; ++i) {
    PendingAttribute& attribute = attributes_[i];
    if (!element.add_attribute(attribute.name, std::move(attribute.value))) return fail(attribute.start);
  }
  return true;
}

std::string_view TextParser::element_name() {
  // p_ is at '<' followed by a name start character.
  ++p_;
  const unsigned char* s = p_;
  while (is_name(*s)) ++s;
  std::string_view name(reinterpret_cast<const char*>(p_), static_cast<size_t>(s - p_));
  p_ = s;
  return name;
}

bool TextParser::read_end_tag(const XmlElement& element) {
  const unsigned char* start = p_;
  p_ += 2;
  const std::string& name = element.name();
  const unsigned char* s = p_;
  if (static_cast<size_t>(end_ - s) < name.size() || std::memcmp(s, name.data(), name.size()) != 0 ||
      is_name(s[name.size()])) {
    return fail(start);
  }
  p_ = s + name.size();
  skip_space();
  if (*p_ != '>') return fail(start);
  ++p_;
  return true;
}

bool TextParser::parse() {
  if (!skip_misc()) return false;
  if (!(p_[0] == '<' && is_name_start(p_[1]))) return fail(p_);

  std::vector<XmlElement*> open;
  {
    root_ = XmlElement::create_document(element_name());
    bool empty = false;
    if (!read_start_tag(*root_, empty)) return false;
    if (!empty) open.push_back(root_.get());
  }

  Space space = Space::kDrop;
  while (!open.empty()) {
    XmlElement* current = open.back();
    std::u16string& segment = segment_;
    unsigned char c = *p_;
    if (is_text(c)) {
      if (space == Space::kPending) segment += u' ';
      space = Space::kNone;
      if (!append_run(segment, 0)) return false;
      continue;
    }
    if (is_space(c)) {
      skip_space();
      if (space == Space::kNone) space = Space::kPending;
      continue;
    }
    if (c == '&') {
      if (space == Space::kPending) segment += u' ';
      space = Space::kNone;
      if (!append_reference(segment)) return false;
      continue;
    }
    if (c != '<') return fail(p_);  // control bytes, NUL, the end of input

    unsigned char next = p_[1];
    if (next == '/') {
      // A space before an end tag is dropped.
      if (!read_end_tag(*current)) return false;
      if (!segment.empty()) current->fill_last_segment(segment);
      segment.clear();
      open.pop_back();
      space = Space::kNone;
    } else if (is_name_start(next)) {
      if (open.size() >= XML_MAX_DEPTH) return fail(p_);
      if (space == Space::kPending) segment += u' ';
      space = Space::kNone;
      if (!segment.empty()) current->fill_last_segment(segment);
      segment.clear();
      XmlElement* child = current->append_new_child(element_name());
      bool empty = false;
      if (!read_start_tag(*child, empty)) return false;
      if (!empty) {
        open.push_back(child);
        space = Space::kDrop;
      }
    } else if (next == '?') {
      if (!skip_instruction()) return false;
    } else if (next == '!' && p_[2] == '-' && p_[3] == '-') {
      if (!skip_comment()) return false;
    } else if (std::strncmp(reinterpret_cast<const char*>(p_), "<![CDATA[", 9) == 0) {
      // A pending space comes before the section as a text of its own.
      if (space == Space::kPending) segment += u' ';
      space = Space::kNone;
      if (!append_cdata(segment)) return false;
    } else {
      return fail(p_);  // document type declarations and anything else
    }
  }

  if (!skip_misc()) return false;
  if (!at_end()) return fail(p_);
  return true;
}

// Line and column (both from 1) of the byte at `at`: TAB moves to the next
// multiple of 8, LF starts a new line, every other byte is one column.
void position_of(const unsigned char* begin, const unsigned char* at, int& line, int& column) {
  long l = 1;
  long col = 0;
  for (const unsigned char* s = begin; s < at; ++s) {
    if (*s == '\t') {
      col = (col | 7) + 1;
    } else if (*s == '\n') {
      ++l;
      col = 0;
    } else {
      ++col;
    }
  }
  line = static_cast<int>(std::min<long>(l, INT_MAX));
  column = static_cast<int>(std::min<long>(col + 1, INT_MAX));
}

// The parts of read_xml_document's result, filled in place: a failure keeps
// the partial tree and says where it stopped.
bool read_document(i_file& stream, std::unique_ptr<XmlElement>& root, int& line, int& column) {
  // The first read takes exactly the four bytes that identify binary XML,
  // so that the binary reader finds the stream just after them.
  char head[4];
  uint32_t head_count = 0;
  read_fully(stream, head, 4, head_count);
  if (head_count == 4 && std::memcmp(head, "BXML", 4) == 0) {
    binary_reader builder(root);
    // A binary stream that holds no element at all is no document either.
    return read_binary_xml(builder, stream) && root != nullptr;
  }

  std::string buffer(head, head_count);
  // The byte-order mark is not part of the text: positions count without it.
  size_t skip = (head_count >= 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0) ? 3 : 0;
  constexpr uint32_t kBlock = 64 * 1024;
  for (;;) {
    size_t old = buffer.size();
    buffer.resize(old + kBlock);
    uint32_t count = 0;
    stream.read(buffer.data() + old, kBlock, count);
    buffer.resize(old + count);
    if (count == 0) break;
  }
  size_t length = buffer.size();
  buffer.append(8, '\0');  // look-ahead room; see TextParser

  const auto* begin = reinterpret_cast<const unsigned char*>(buffer.data()) + skip;
  const auto* end = reinterpret_cast<const unsigned char*>(buffer.data()) + length;
  TextParser parser(begin, end, root);
  if (!parser.parse()) {
    position_of(begin, parser.failed_at(), line, column);
    return false;
  }
  // A stream that failed part-way delivered less than the whole document.
  if (stream.in_error()) {
    position_of(begin, end, line, column);
    return false;
  }
  return true;
}

}  // namespace

XmlReadResult read_xml_document(i_file& stream) {
  XmlReadResult result;
  result.ok = read_document(stream, result.root, result.line, result.column);
  return result;
}

}  // namespace Common
