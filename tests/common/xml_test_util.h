// Small in-memory streams and a compact tree notation for the XML tests.
#pragma once

#include <limits>
#include <memory>
#include <string>

#include "common/file_object.h"
#include "common/memory_file.h"
#include "common/ustring.h"
#include "common/xml_element.h"

namespace xml_test {

// Collects what is written; accepts at most `capacity` bytes in total and
// then answers with short counts, as a full disk does.
class StringOutFile : public Common::o_file {
 public:
  explicit StringOutFile(size_t capacity = std::numeric_limits<size_t>::max()) : capacity_(capacity) {}
  void write(const void* buffer, uint32_t n, uint32_t& count) override {
    count = 0;
    if (in_error()) return;
    size_t room = capacity_ - bytes.size();
    count = static_cast<uint32_t>(std::min<size_t>(n, room));
    bytes.append(static_cast<const char*>(buffer), count);
    ++writes;
  }
  std::string bytes;
  int writes = 0;

 private:
  size_t capacity_;
};

// Delivers its bytes and then fails with a read error instead of ending.
class BrokenInFile : public Common::i_file {
 public:
  explicit BrokenInFile(std::string bytes) : bytes_(std::move(bytes)) {}
  void read(void* buffer, uint32_t n, uint32_t& count) override {
    count = 0;
    if (in_error()) return;
    if (position_ == bytes_.size()) {
      set_error(Common::FE_READ);
      return;
    }
    count = static_cast<uint32_t>(std::min<size_t>(n, bytes_.size() - position_));
    bytes_.copy(static_cast<char*>(buffer), count, position_);
    position_ += count;
  }

 private:
  std::string bytes_;
  size_t position_ = 0;
};

// name attr='value'... {'segment' child 'segment' ...}; texts as UTF-8.
inline std::string dump(const Common::XmlElement& e) {
  std::string out = e.name();
  for (const auto& [name, value] : e.attributes()) {
    out += " " + std::string(name.view()) + "='" + Common::to_utf8(value) + "'";
  }
  out += "{'" + Common::to_utf8(e.text()) + "'";
  for (size_t i = 0; i < e.child_count(); ++i) {
    out += " " + dump(*e.child(i)) + " '" + Common::to_utf8(e.segment(i + 1)) + "'";
  }
  return out + "}";
}

struct ReadResult {
  bool ok = false;
  int line = 0;
  int column = 0;
  std::unique_ptr<Common::XmlElement> root;
};

inline ReadResult read_text(const std::string& bytes) {
  Common::MemoryFile file(bytes);
  Common::XmlReadResult read = Common::read_xml_document(file);
  return {read.ok, read.line, read.column, std::move(read.root)};
}

inline std::string write_text(const Common::XmlElement* root, unsigned flags) {
  StringOutFile out;
  EXPECT_TRUE(Common::write_xml_document(root, out, flags));
  return out.bytes;
}

}  // namespace xml_test
