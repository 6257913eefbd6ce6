// The document writer: UTF-8, CR LF line ends, tab indentation. The layout
// is re-created from the reader's normalised whitespace, so a document read
// and written again keeps its shape: a space kept at the edge of a segment
// turns back into a line break, spaces the reader would drop are written as
// character references.
#include <algorithm>
#include <string>
#include <string_view>

#include "common/binary_xml.h"
#include "common/ustring.h"
#include "common/xml_element.h"

namespace Common {
namespace {

// One write call; a short count on a stream without an error means the
// medium is full (posix writers stop quietly on ENOSPC).
void write_out(o_file& stream, std::string_view data) {
  while (!data.empty()) {
    uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(data.size(), 1u << 30));
    uint32_t count = 0;
    stream.write(data.data(), chunk, count);
    if (count < chunk) {
      if (!stream.in_error()) stream.set_error(FE_DISK_FULL);
      return;
    }
    data.remove_prefix(chunk);
  }
}

void append_reference(std::string& out, char16_t c) {
  out += "&#";
  out += std::to_string(static_cast<unsigned>(c));
  out += ';';
}

void append_tabs(std::string& out, int count) {
  if (count > 0) out.append(static_cast<size_t>(count), '\t');
}

bool wants_cdata(std::u16string_view t) {
  if (t.find(u'\n') == std::u16string_view::npos) return false;
  for (char16_t c : t) {
    if (c < 0x20 && c != u'\t' && c != u'\n') return false;
  }
  return true;
}

// "]]>" ends a CDATA section, so a text holding it is split there into two
// sections ("]]" ends the first, ">" starts the second); the reader joins
// adjacent sections again.
void append_cdata(std::string& out, std::u16string_view t) {
  out += "<![CDATA[";
  for (size_t i = 0; i < t.size();) {
    char16_t c = t[i];
    if (c == u'\n') {
      out += "\r\n";
      ++i;
    } else if (c == u']' && t.substr(i, 3) == u"]]>") {
      out += "]]]]><![CDATA[>";
      i += 3;
    } else {
      i += append_utf8_at(out, t, i);
    }
  }
  out += "]]>";
}

// Text mode (attribute = false) and attribute mode. A space the reader would
// drop or merge (at either edge, or after a space written as it is) becomes
// a character reference.
void append_escaped(std::string& out, std::u16string_view t, bool attribute) {
  if (!attribute && wants_cdata(t)) {
    append_cdata(out, t);
    return;
  }
  bool after_plain_space = false;
  for (size_t i = 0; i < t.size(); ++i) {
    char16_t c = t[i];
    if (is_high_surrogate(c) && i + 1 < t.size() && is_low_surrogate(t[i + 1])) {
      i += append_utf8_at(out, t, i) - 1;
      after_plain_space = false;
      continue;
    }
    if (c == u' ') {
      if (i == 0 || i + 1 == t.size() || after_plain_space) {
        append_reference(out, c);
        after_plain_space = false;
      } else {
        out += ' ';
        after_plain_space = true;
      }
      continue;
    }
    after_plain_space = false;
    if (c < 0x21) {
      append_reference(out, c);
    } else if (c == u'<') {
      out += "&lt;";
    } else if (c == u'&') {
      out += "&amp;";
    } else if (attribute && c == u'"') {
      out += "&quot;";
    } else if (c == u'>' && i >= 2 && t[i - 1] == u']' && t[i - 2] == u']') {
      // "]]>" may not stand in text as it is.
      out += "&gt;";
    } else {
      append_utf8(out, c);
    }
  }
}

void write_comment(const XmlElement& element, o_file& stream, std::string& line) {
  // "--" may not stand inside a comment: a zero-width space goes between.
  line += '<';
  line += element.name();
  line += ' ';
  char16_t previous = 0;
  std::u16string_view text = element.text();
  for (size_t i = 0; i < text.size();) {
    char16_t c = text[i];
    if (c == u'\n') {
      line += "\r\n";
      ++i;
    } else {
      if (c == u'-' && previous == u'-') line += "\xE2\x80\x8B";
      i += append_utf8_at(line, text, i);
    }
    previous = c;
  }
  line += " -->";
  write_out(stream, line);
  line.clear();
}

// depth >= 0: indented at that depth; -1: not indented.
void write_element(const XmlElement& element, int depth, o_file& stream, std::string& line) {
  if (element.name_is("!--")) {
    write_comment(element, stream, line);
    return;
  }
  line += '<';
  line += element.name();
  for (const auto& [name, value] : element.attributes()) {
    line += ' ';
    line += name;
    line += "=\"";
    append_escaped(line, value, true);
    line += '"';
  }
  size_t children = element.child_count();
  if (children == 0 && element.text().empty()) {
    line += " />";
    write_out(stream, line);
    line.clear();
    return;
  }
  line += '>';
  bool indented = depth >= 0;
  for (size_t i = 0; i <= children; ++i) {
    std::u16string_view t = element.segment(i);
    bool last = i == children;
    bool newline = indented;
    if (!last && !t.empty() && t.back() == u' ') {
      t.remove_suffix(1);
      newline = true;
    }
    if (!t.empty()) {
      if (i > 0 && t.size() >= 2 && t.front() == u' ') {
        t.remove_prefix(1);
        line += "\r\n";
        append_tabs(line, depth + 1);
      } else if (indented) {
        line += "\r\n";
        append_tabs(line, depth + 1);
      }
      append_escaped(line, t, false);
    }
    if (newline) {
      line += "\r\n";
      if (!last) append_tabs(line, depth + 1);
    }
    if (last) break;
    write_out(stream, line);
    line.clear();
    write_element(*element.child(i), indented ? depth + 1 : -1, stream, line);
  }
  append_tabs(line, depth);
  line += "</";
  line += element.name();
  line += '>';
  write_out(stream, line);
  line.clear();
}

}  // namespace

bool write_xml_document(const XmlElement* root, o_file& stream, unsigned flags) {
  if (root) {
    if (flags & XML_BINARY) {
      // The stream's error state carries a failure on to the flush below.
      (void)write_binary_xml(*root, stream);
    } else {
      if (flags & XML_BOM) write_out(stream, "\xEF\xBB\xBF");
      if (!(flags & XML_NO_DECLARATION)) write_out(stream, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n");
      std::string line;
      write_element(*root, (flags & XML_INDENT) ? 0 : -1, stream, line);
      write_out(stream, "\r\n");
    }
  }
  return stream.flush();
}

}  // namespace Common
