// XmlElement: one element of an XML document, and the document reader and
// writer. The reader hands input that starts with "BXML" to the binary reader.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/file_object.h"
#include "common/xml_arena.h"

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

// One attribute; the element's table is sorted byte-wise by name, each
// name once.
struct XmlAttribute {
  XmlName name;
  XmlText value;
};

// An element owns its children. Elements made by create() live on the heap;
// the readers make a document's elements with create_document() and
// append_new_child(), which place them and their strings in one arena (see
// XmlArena). Either kind can be changed, detached, moved into another tree
// or destroyed alike: the topmost element of every part of a tree that lies
// in one arena keeps that arena alive, and what is changed after reading
// gets blocks of its own.
class XmlElement {
 public:
  using Attributes = std::span<const XmlAttribute>;

  static std::unique_ptr<XmlElement> create(std::string_view name);
  // The root of a new document kept in an arena of its own.
  static std::unique_ptr<XmlElement> create_document(std::string_view name);
  XmlElement(const XmlElement&) = delete;
  XmlElement& operator=(const XmlElement&) = delete;
  // Takes the subtree apart without recursion (a hostile document may nest
  // deeply) and hands arena memory back to its arena, not to the heap.
  static void operator delete(XmlElement* element, std::destroying_delete_t);
  // Public only because delete expressions check it; the operator above
  // does the work.
  ~XmlElement() = default;

  const std::string& name() const { return *name_; }
  bool name_is(const char* text) const { return *name_ == text; }
  XmlElement* parent() const { return parent_; }

  XmlElement* find_child(const char* name) const;
  std::u16string attribute(std::string_view name, std::u16string_view def = {}) const;
  std::string attribute_narrow(std::string_view name, std::string_view def = {}) const;
  uint32_t attribute_unsigned(std::string_view name, uint32_t def) const;
  bool has_attribute(std::string_view name) const { return find_attribute(name) != nullptr; }
  void set_attribute(std::string_view name, std::u16string_view value);
  // Adds the attribute unless the name is already there (then false and the
  // first value stays). Meant for building: in an arena element the strings
  // go to the arena.
  [[nodiscard]] bool add_attribute(std::string_view name, std::u16string_view value) {
    // Mostly a reader appending in name order, with the table reserved and
    // the value decoded into room just lent: nothing to copy or move.
    if (arena_ && arena_->on_loan(value.data(), value.size()) && !value.empty() &&
        attribute_count_ < attribute_capacity_ &&
        (attribute_count_ == 0 || name_below(attributes_[attribute_count_ - 1].name, name))) {
      const std::string& kept_name = arena_->name(name);  // the arena's loan survives this
      arena_->take_loan(value.data(), value.size());
      XmlAttribute& added = attributes_[attribute_count_++];
      added.name = XmlName::borrowed(kept_name);
      added.value = XmlText::borrowed(value);
      return true;
    }
    return insert_attribute(name, value);
  }
  Attributes attributes() const { return {attributes_, attribute_count_}; }
  // Makes room for n attributes ahead of adding them.
  void reserve_attributes(size_t n) {
    if (n > attribute_capacity_) grow_attributes(n - attribute_count_, true);
  }

  // Segment 0.
  std::u16string_view text() const { return text_.view(); }
  void set_text(std::u16string_view text) { set_segment(0, text); }
  // One more segment than children: segment i is the text before child i.
  size_t segment_count() const { return child_count_ + 1; }
  std::u16string_view segment(size_t i) const { return i == 0 ? text_.view() : slots_[i - 1].after.view(); }
  // i < segment_count().
  void set_segment(size_t i, std::u16string_view text);
  // For building: the last segment becomes `text` (in the arena when the
  // element is in one).
  void fill_last_segment(std::u16string_view text) {
    XmlText& last = child_count_ == 0 ? text_ : slots_[child_count_ - 1].after;
    // Mostly a text decoded into room just lent: it stays where it is.
    if (last.empty() && !text.empty() && arena_ && arena_->take_loan(text.data(), text.size())) {
      last = XmlText::borrowed(text);
      return;
    }
    replace_last_segment(text);
  }
  // For building: room for up to `units` code units in the element's arena
  // (null without one). A text decoded into it and handed straight to
  // add_attribute() or fill_last_segment() is kept where it is, not copied.
  char16_t* text_room(size_t units) { return arena_ ? arena_->lend_units(units) : nullptr; }

  size_t child_count() const { return child_count_; }
  XmlElement* child(size_t i) const { return slots_[i].child; }

  // k is a segment position, 1 <= k <= segment_count(); the child becomes
  // child k-1 and a new empty segment is inserted at k. A k outside that
  // range is brought to the nearest end of it; a null child is ignored.
  void insert_child(std::unique_ptr<XmlElement> child, size_t k);
  void append_child(std::unique_ptr<XmlElement> child) { insert_child(std::move(child), segment_count()); }
  // For building: a new last child, in this element's arena if it has one.
  XmlElement* append_new_child(std::string_view name);
  // Makes room for n children (and their segments) ahead of appending them.
  void reserve_children(size_t n) {
    if (n > slot_capacity_) grow_slots(n - child_count_, true);
  }
  // Detaches a child, joining the text around it; null if it is not a child.
  std::unique_ptr<XmlElement> remove_child(XmlElement* child);

  // Segment 0 decoded as Base64, or null when it is not valid Base64.
  std::unique_ptr<MemoryFile> binary_content() const;
  void set_binary_content(i_file& stream);

 private:
  // A child and the segment that follows it.
  struct Slot {
    XmlElement* child;
    XmlText after;
  };

  const XmlText* find_attribute(std::string_view name) const;
  // Room for `n` more entries; `building` puts new tables in the arena.
  void grow_attributes(size_t n, bool building);
  void grow_slots(size_t n, bool building);
  // Keeps the rule that the topmost element of a part lying in one arena
  // holds a reference to it; called when the parent changes.
  void update_arena_reference();
  void replace_last_segment(std::u16string_view text);
  XmlElement(const std::string* name, XmlArena* arena) : name_(name), arena_(arena) {}
  // An element of the heap with its name in the same block.
  static XmlElement* make_on_heap(std::string_view name);
  // Changes after reading: the arena's elements may own blocks from now on.
  void note_change();
  bool insert_attribute(std::string_view name, std::u16string_view value);
  // a < b byte-wise; the first bytes mostly decide, without a call.
  static bool name_below(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty() || a[0] == b[0]) return a < b;
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }

  // Kept by the arena for arena elements, right behind the element in its
  // block otherwise.
  const std::string* name_;
  XmlText text_;
  Slot* slots_ = nullptr;
  uint32_t child_count_ = 0;
  uint32_t slot_capacity_ = 0;
  XmlAttribute* attributes_ = nullptr;
  uint32_t attribute_count_ = 0;
  uint32_t attribute_capacity_ = 0;
  XmlElement* parent_ = nullptr;
  XmlArena* arena_ = nullptr;  // where the element itself lives; null: the heap
  bool holds_arena_ = false;   // this element keeps arena_ alive
  bool slots_owned_ = false;   // the tables are heap blocks, not arena memory
  bool attributes_owned_ = false;
};

// What read_xml_document gives back. Callers may unpack it in this order:
// auto [root, ok, line, column] = read_xml_document(stream).
struct XmlReadResult {
  std::unique_ptr<XmlElement> root;  // on failure, what was read before the fault (maybe nothing)
  bool ok = false;
  int line = 1;  // where reading failed, counted from 1
  int column = 1;
};
// Reads a document (text or binary).
[[nodiscard]] XmlReadResult read_xml_document(i_file& stream);
// Writes a document; returns the result of flushing the stream.
[[nodiscard]] bool write_xml_document(const XmlElement* root, o_file& stream, unsigned flags);

// Base64 (RFC 4648, "=" padding, no line breaks).
std::u16string base64_encode(const void* data, size_t length);
// Whitespace is skipped; nothing on invalid input.
std::optional<std::string> base64_decode(std::u16string_view text);

}  // namespace Common
