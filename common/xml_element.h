// XmlElement: one element of an XML document, and the document reader and
// writer. The reader hands input that starts with "BXML" to the binary reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/file_object.h"

namespace Common {

class MemoryFile;

enum : unsigned {
  XML_INDENT = 1,
  XML_BOM = 2,
  XML_NO_DECLARATION = 4,
  XML_BINARY = 8,
};

// Deepest element nesting the readers accept (text and binary). Hostile input
// must not drive recursion in the writers or exhaust memory; real documents
// stay below ten levels.
inline constexpr size_t XML_MAX_DEPTH = 1000;

class XmlElement {
  // Lets create() use make_unique while nobody else constructs elements.
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  // Kept sorted byte-wise by name, each name once. A sorted vector rather
  // than a map: elements carry a handful of attributes, and one block per
  // element instead of one node per attribute keeps large documents small.
  using Attribute = std::pair<std::string, std::u16string>;
  using Attributes = std::vector<Attribute>;

  static std::unique_ptr<XmlElement> create(const std::string& name);
  XmlElement(Passkey, const std::string& name);
  ~XmlElement();
  XmlElement(const XmlElement&) = delete;
  XmlElement& operator=(const XmlElement&) = delete;

  const std::string& name() const { return name_; }
  bool name_is(const char* text) const { return name_ == text; }
  XmlElement* parent() const { return parent_; }

  XmlElement* find_child(const char* name) const;
  std::u16string attribute(const std::string& name, const std::u16string& def = {}) const;
  std::string attribute_narrow(const std::string& name, const std::string& def = {}) const;
  uint32_t attribute_unsigned(const std::string& name, uint32_t def) const;
  bool has_attribute(const std::string& name) const { return find_attribute(name) != nullptr; }
  void set_attribute(const std::string& name, const std::u16string& value);
  // Adds the attribute unless the name is already there (then false and the
  // first value stays).
  bool add_attribute(const std::string& name, std::u16string value);
  const Attributes& attributes() const { return attributes_; }
  // Makes room for n attributes ahead of adding them.
  void reserve_attributes(size_t n) { attributes_.reserve(n); }

  // Segment 0.
  const std::u16string& text() const { return segments_.front(); }
  // One more segment than children: segment i is the text before child i.
  std::vector<std::u16string>& segments() { return segments_; }
  const std::vector<std::u16string>& segments() const { return segments_; }
  size_t child_count() const { return children_.size(); }
  XmlElement* child(size_t i) const { return children_[i].get(); }

  // k is a segment position, 1 <= k <= segments().size(); the child becomes
  // child k-1 and a new empty segment is inserted at k. A k outside that
  // range is brought to the nearest end of it; a null child is ignored.
  void insert_child(std::unique_ptr<XmlElement> child, size_t k);
  void append_child(std::unique_ptr<XmlElement> child) { insert_child(std::move(child), segments_.size()); }
  // Makes room for n children (and their segments) ahead of appending them.
  void reserve_children(size_t n) {
    children_.reserve(n);
    segments_.reserve(n + 1);
  }
  // Detaches a child, joining the text around it; null if it is not a child.
  std::unique_ptr<XmlElement> remove_child(XmlElement* child);

  // Segment 0 decoded as Base64, or null when it is not valid Base64.
  std::unique_ptr<MemoryFile> binary_content() const;
  void set_binary_content(i_file& stream);

 private:
  const std::u16string* find_attribute(const std::string& name) const;

  std::string name_;
  Attributes attributes_;
  std::vector<std::unique_ptr<XmlElement>> children_;
  std::vector<std::u16string> segments_;
  XmlElement* parent_ = nullptr;
};

// Reads a document (text or binary). line/column count from 1 on failure.
bool read_xml_document(i_file& stream, std::unique_ptr<XmlElement>& root, int& line, int& column);
// Writes a document; returns the result of flushing the stream.
bool write_xml_document(const XmlElement* root, o_file& stream, unsigned flags);

// Base64 (RFC 4648, "=" padding, no line breaks).
std::u16string base64_encode(const void* data, size_t length);
// Whitespace is skipped; false on invalid input.
bool base64_decode(const std::u16string& text, std::string& out);

}  // namespace Common
