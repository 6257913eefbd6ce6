// Writer of the old binary XML layout (version 1), the one the program
// produces; names are numbered in the order of their first use.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "common/binary_xml.h"
#include "common/ustring.h"

namespace {

using Common::o_file;
using Common::XmlElement;

class BinaryWriter {
 public:
  explicit BinaryWriter(o_file& stream) : stream_(stream) {}

  void write_document(const XmlElement& root) {
    out_ += "BXML";
    out_ += '\x01';
    out_ += '\x01';
    write_element(root);
    flush();
  }

 private:
  void write_varint(uint32_t value) {
    while (value >= 0x80) {
      out_ += static_cast<char>((value & 0x7F) | 0x80);
      value >>= 7;
    }
    out_ += static_cast<char>(value);
  }

  void write_name(std::string_view name) {
    auto [it, added] = names_.try_emplace(std::string(name), static_cast<uint32_t>(names_.size()));
    write_varint(it->second);
    if (added) {
      write_varint(static_cast<uint32_t>(name.size()));
      out_ += name;
    }
  }

  // UTF-8 up to the first zero unit: a surrogate pair as one four-byte
  // sequence, every other code unit by itself (a lone surrogate too, which
  // the binary reader takes back as it is).
  void write_text(std::u16string_view text) {
    scratch_.clear();
    for (size_t i = 0; i < text.size();) {
      if (text[i] == 0) break;
      i += Common::append_utf8_at(scratch_, text, i);
    }
    write_varint(static_cast<uint32_t>(scratch_.size()));
    out_ += scratch_;
  }

  void write_element(const XmlElement& element) {
    if (stream_.in_error()) return;
    const auto& attributes = element.attributes();
    // The count is one byte; more attributes would make a stream that reads
    // back as something else, so the write fails instead.
    if (attributes.size() > 255) {
      stream_.set_error(Common::FE_INVALID_ARGUMENT);
      return;
    }
    write_name(element.name());
    out_ += static_cast<char>(attributes.size());
    for (const auto& [name, value] : attributes) {
      write_name(name);
      write_text(value);
    }
    write_varint(static_cast<uint32_t>(element.segment_count()));
    write_text(element.text());
    for (size_t i = 0; i < element.child_count(); ++i) {
      write_element(*element.child(i));
      write_text(element.segment(i + 1));
    }
    if (out_.size() >= kChunk) flush();
  }

  // A short count on a stream without an error means the medium is full.
  void flush() {
    std::string_view data = out_;
    while (!data.empty() && !stream_.in_error()) {
      uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(data.size(), 1u << 30));
      uint32_t count = 0;
      stream_.write(data.data(), chunk, count);
      if (count < chunk) {
        if (!stream_.in_error()) stream_.set_error(Common::FE_DISK_FULL);
        break;
      }
      data.remove_prefix(chunk);
    }
    out_.clear();
  }

  static constexpr size_t kChunk = 64 * 1024;
  o_file& stream_;
  std::unordered_map<std::string, uint32_t> names_;
  std::string out_;
  std::string scratch_;
};

}  // namespace

bool write_binary_xml(const XmlElement& root, o_file& stream) {
  BinaryWriter writer(stream);
  writer.write_document(root);
  return !stream.in_error();
}
