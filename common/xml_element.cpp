// XmlElement: the element operations and Base64 for binary content.
#include "common/xml_element.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "common/memory_file.h"
#include "common/ustring.h"

namespace Common {

// ---------------------------------------------------------------------------
// XmlString

template <typename Char>
[[gnu::always_inline]] inline XmlString<Char> XmlString<Char>::copy_of(View text, XmlArena* arena) {
  // Returns a plain value whose kind decides its ownership: borrowed for arena text or a taken
  // loan, inline for short text, and owned only for a heap copy made with a null arena. Sizes are
  // kept in 32 bits, so a longer text fails here before anything is allocated.
  if (text.size() > UINT32_MAX) throw std::length_error("XML text too long");
  XmlString result;
  result.size_ = static_cast<uint32_t>(text.size());
  // An empty text needs no storage and stays borrowed with a null pointer, so clear() frees
  // nothing.
  if (text.empty()) return result;
  if constexpr (std::is_same_v<Char, char16_t>) {
    // Checked before any allocation, because allocate() ends the loan. When it is taken, the text
    // already sits in arena memory, and take_loan moves the cursor to its end so the unused lent
    // units serve the next allocation.
    if (arena && arena->take_loan(text.data(), text.size())) {
      result.data_ = text.data();
      return result;
    }
  }
  // With 8-byte pointers this holds up to 8 chars or 4 char16_t units; "abc" is stored inline and
  // so needs no block.
  if (text.size() <= kInlineUnits) {
    std::copy(text.begin(), text.end(), result.inline_);
    result.kind_ = kInline;
    return result;
  }
  Char* copy = arena ? static_cast<Char*>(arena->allocate(text.size() * sizeof(Char), alignof(Char)))
                     : new Char[text.size()];
  std::memcpy(copy, text.data(), text.size() * sizeof(Char));
  result.data_ = copy;
  // Arena copies are marked borrowed because the arena frees them; only heap copies are freed by
  // clear().
  result.kind_ = arena ? kBorrowed : kOwned;
  return result;
}

// Instantiates both character types that XmlName and XmlText use.
template class XmlString<char>;
template class XmlString<char16_t>;

// ---------------------------------------------------------------------------
// XmlElement

std::unique_ptr<XmlElement> XmlElement::create(std::string_view name) {
  return std::unique_ptr<XmlElement>(make_on_heap(name));
}

// Makes an element with no arena whose name string sits in the same heap block, right after the
// element. The destroying delete later destroys that string and frees the whole block through the
// element's address.
XmlElement* XmlElement::make_on_heap(std::string_view name) {
  // The name lives right behind the element, in the same block.
  static_assert(alignof(std::string) <= alignof(XmlElement) && sizeof(XmlElement) % alignof(std::string) == 0);
  void* block = ::operator new(sizeof(XmlElement) + sizeof(std::string));
  std::string* kept;
  // If building the name throws, the raw block is freed here because no element owns it yet.
  try {
    kept = new (static_cast<char*>(block) + sizeof(XmlElement)) std::string(name);
  } catch (...) {
    ::operator delete(block);
    throw;
  }
  return new (block) XmlElement(kept, nullptr);
}

// The root and every element later added by append_new_child live in the new arena, and their
// names come from the arena's name table.
std::unique_ptr<XmlElement> XmlElement::create_document(std::string_view name) {
  XmlArena* arena = XmlArena::create();
  XmlElement* root;
  try {
    root = new (arena->allocate(sizeof(XmlElement), alignof(XmlElement))) XmlElement(&arena->name(name), arena);
  } catch (...) {
    // This drops the arena's only reference, so the arena is freed with it.
    arena->release();
    throw;
  }
  // The arena's first reference passes to the root.
  root->holds_arena_ = true;
  // The root does not call retain(): it takes over the reference that create() began with.
  return std::unique_ptr<XmlElement>(root);
}

// Walks the tree with an explicit stack, so a deep tree cannot overflow the call stack. Each
// element leaves its children on the stack and frees its own owned strings and tables. Arena
// elements are only destroyed, never freed one by one.
void XmlElement::operator delete(XmlElement* element, std::destroying_delete_t) {
  // Arena references are dropped last: the elements below one that holds
  // a reference live in that arena.
  std::vector<XmlArena*> references;
  std::vector<XmlElement*> pending{element};
  while (!pending.empty()) {
    XmlElement* e = pending.back();
    pending.pop_back();
    // When no element of the arena was changed, nothing below this one owns heap memory, so the
    // whole subtree is skipped and only its reference is kept for release.
    if (e->holds_arena_ && e->arena_->untouched()) {
      // A part of a document nobody changed: all of it is arena memory.
      references.push_back(e->arena_);
      continue;
    }
    for (uint32_t i = 0; i < e->child_count_; ++i) {
      pending.push_back(e->slots_[i].child);
      e->slots_[i].after.clear();
    }
    for (uint32_t i = 0; i < e->attribute_count_; ++i) {
      e->attributes_[i].name.clear();
      e->attributes_[i].value.clear();
    }
    e->text_.clear();
    // Tables taken from the arena while building are not owned and stay with the arena.
    if (e->slots_owned_) ::operator delete(e->slots_);
    if (e->attributes_owned_) ::operator delete(e->attributes_);
    if (e->holds_arena_) references.push_back(e->arena_);
    XmlArena* arena = e->arena_;
    const std::string* name = e->name_;
    e->~XmlElement();
    // Only heap elements are freed here, together with the name that make_on_heap put in the same
    // block.
    if (!arena) {
      name->~basic_string();
      ::operator delete(e);
    }
  }
  // Released after the walk, because elements still on the stack may live in these arenas.
  for (XmlArena* arena : references) arena->release();
}

// Keeps the rule that an arena element holds a reference exactly when no parent in the same arena
// holds one for it. A root, or an element under a parent from a different arena, retains; an
// element moved under a parent of its own arena releases.
void XmlElement::update_arena_reference() {
  bool should = arena_ && (!parent_ || parent_->arena_ != arena_);
  if (should == holds_arena_) return;
  if (should) {
    arena_->retain();
  } else {
    arena_->release();  // the new parent's part keeps the arena alive
  }
  holds_arena_ = should;
}

// Linear scan that returns the first child with this name, or null.
XmlElement* XmlElement::find_child(const char* name) const {
  for (uint32_t i = 0; i < child_count_; ++i) {
    if (*slots_[i].child->name_ == name) return slots_[i].child;
  }
  return nullptr;
}

namespace {

// Tables grow by doubling. While building, an arena element takes its new
// table from the arena (the old one is simply left there); otherwise the
// table becomes a heap block of the element's own.
template <typename T>
void grow_table(T*& table, uint32_t count, uint32_t& capacity, bool& owned, size_t needed, size_t minimum,
                XmlArena* arena) {
  // Entries are copied as raw bytes, which works because XmlString copies are plain values.
  if (needed <= capacity) return;
  // This bound keeps the doubled capacity within uint32_t.
  if (needed > UINT32_MAX / 2) throw std::length_error("XML element too large");
  // For example, an empty slot table that needs 1 entry gets max(1, 0, 4) = 4 entries, and after
  // that 8 and then 16.
  size_t size = std::max({needed, capacity * size_t{2}, minimum});
  void* room = arena ? arena->allocate(size * sizeof(T), alignof(T)) : ::operator new(size * sizeof(T));
  if (count) std::memcpy(room, static_cast<const void*>(table), count * sizeof(T));
  if (owned) ::operator delete(table);
  table = static_cast<T*>(room);
  capacity = static_cast<uint32_t>(size);
  // Records who owns the new table, so a later growth or the destroying delete frees only heap
  // tables.
  owned = arena == nullptr;
}

}  // namespace

// With building set the new table comes from the arena, as for the readers; otherwise it is a heap
// table, as after any change.
void XmlElement::grow_attributes(size_t n, bool building) {
  grow_table(attributes_, attribute_count_, attribute_capacity_, attributes_owned_, attribute_count_ + n, 1,
             building ? arena_ : nullptr);
}

void XmlElement::grow_slots(size_t n, bool building) {
  grow_table(slots_, child_count_, slot_capacity_, slots_owned_, child_count_ + n, 4, building ? arena_ : nullptr);
}

namespace {

// First attribute whose name is not below `name`.
const XmlAttribute* lower_bound_name(XmlElement::Attributes attributes, std::string_view name) {
  // The binary search needs the attributes kept sorted by name in byte order, and both insert
  // paths keep that order.
  return std::lower_bound(attributes.data(), attributes.data() + attributes.size(), name,
                          [](const XmlAttribute& a, std::string_view n) { return a.name.view() < n; });
}

}  // namespace

// Returns null when the name is absent; the pointer stays valid only until the attributes change.
const XmlText* XmlElement::find_attribute(std::string_view name) const {
  const XmlAttribute* it = lower_bound_name(attributes(), name);
  return it != attributes_ + attribute_count_ && it->name == name ? &it->value : nullptr;
}

std::u16string XmlElement::attribute(std::string_view name, std::u16string_view def) const {
  const XmlText* value = find_attribute(name);
  return std::u16string(value ? value->view() : def);
}

// Uses narrow(), which keeps only the low byte of each code unit.
std::string XmlElement::attribute_narrow(std::string_view name, std::string_view def) const {
  const XmlText* value = find_attribute(name);
  return value ? narrow(*value) : std::string(def);
}

// The default applies only when the attribute is absent: a present value with no digits parses to
// 0.
uint32_t XmlElement::attribute_unsigned(std::string_view name, uint32_t def) const {
  const XmlText* value = find_attribute(name);
  return value ? parse_unsigned32(narrow(*value)) : def;
}

void XmlElement::note_change() {
  if (arena_) arena_->note_change();
}

void XmlElement::set_attribute(std::string_view name, std::u16string_view value) {
  // Marked first, so that deleting the document walks the elements and frees the heap strings
  // created here.
  note_change();
  const XmlAttribute* it = lower_bound_name(attributes(), name);
  size_t i = static_cast<size_t>(it - attributes_);
  if (i < attribute_count_ && it->name == name) {
    attributes_[i].value.replace_owned(value);
    return;
  }
  // Grown before any copy, so if growth throws nothing has been allocated and the table is
  // unchanged.
  grow_attributes(1, false);
  XmlAttribute added;
  added.name = XmlName::copy_of(name, nullptr);
  try {
    added.value = XmlText::copy_of(value, nullptr);
  } catch (...) {
    added.name.clear();
    throw;
  }
  // Opens a gap at the sorted position, and only after both copies succeeded, so a failure leaves
  // the table as it was.
  std::memmove(static_cast<void*>(attributes_ + i + 1), attributes_ + i, (attribute_count_ - i) * sizeof(XmlAttribute));
  attributes_[i] = added;
  ++attribute_count_;
}

// The path used by readers: the table and the value go into the arena. A name that is already
// present returns false and keeps the first value.
bool XmlElement::insert_attribute(std::string_view name, std::u16string_view value) {
  // Readers mostly meet names in order (the writers put them so); appending
  // is then the whole work.
  size_t i = attribute_count_;
  if (i != 0 && !name_below(attributes_[i - 1].name, name)) {
    const XmlAttribute* it = lower_bound_name(attributes(), name);
    if (it->name == name) return false;
    i = static_cast<size_t>(it - attributes_);
  }
  if (attribute_count_ == attribute_capacity_) grow_attributes(1, true);
  // The value first: it may be the text in the room lent last.
  XmlText stored_value = XmlText::copy_of(value, arena_);
  XmlName stored_name;
  try {
    // Arena elements share a single copy of each name from the arena's name table, borrowed
    // without any copy of their own.
    stored_name = arena_ ? XmlName::borrowed(arena_->name(name)) : XmlName::copy_of(name, nullptr);
  } catch (...) {
    stored_value.clear();
    throw;
  }
  if (i != attribute_count_) {
    std::memmove(static_cast<void*>(attributes_ + i + 1), attributes_ + i,
                 (attribute_count_ - i) * sizeof(XmlAttribute));
  }
  attributes_[i].name = stored_name;
  attributes_[i].value = stored_value;
  ++attribute_count_;
  return true;
}

// Segment 0 is the text before the first child; segment i is the text after child i-1. The new
// text is always a heap copy.
void XmlElement::set_segment(size_t i, std::u16string_view text) {
  note_change();
  (i == 0 ? text_ : slots_[i - 1].after).replace_owned(text);
}

// Used while building: it copies into the arena, so that a decoder's lent room is taken over, and
// it marks no change.
void XmlElement::replace_last_segment(std::u16string_view text) {
  XmlText& last = child_count_ == 0 ? text_ : slots_[child_count_ - 1].after;
  XmlText old = last;
  last = XmlText::copy_of(text, arena_);
  old.clear();
}

// A null child is ignored. The inserted child sits between the text of segment k-1 and the child
// that was at index k-1, and it gets an empty segment k after it.
void XmlElement::insert_child(std::unique_ptr<XmlElement> child, size_t k) {
  if (!child) return;
  note_change();
  k = std::clamp<size_t>(k, 1, segment_count());
  // Grown before the child is released from its unique_ptr, so a throw here still frees the child.
  grow_slots(1, false);
  size_t at = k - 1;
  std::memmove(static_cast<void*>(slots_ + at + 1), slots_ + at, (child_count_ - at) * sizeof(Slot));
  // The new empty segment k is the one after the inserted child.
  slots_[at].child = child.get();
  slots_[at].after = XmlText();
  ++child_count_;
  XmlElement* added = child.release();
  added->parent_ = this;
  // A child from another arena keeps holding that arena alive; a child of this element's own arena
  // drops its extra reference.
  added->update_arena_reference();
}

// A builder path that marks no change. The new child is placed in this element's arena, or on the
// heap when there is none.
XmlElement* XmlElement::append_new_child(std::string_view name) {
  if (child_count_ == slot_capacity_) grow_slots(1, true);
  XmlElement* added;
  if (arena_) {
    added = new (arena_->allocate(sizeof(XmlElement), alignof(XmlElement))) XmlElement(&arena_->name(name), arena_);
  } else {
    added = make_on_heap(name);
  }
  added->parent_ = this;
  slots_[child_count_].child = added;
  slots_[child_count_].after = XmlText();
  ++child_count_;
  return added;
}

// Returns null and changes nothing when the element is not a direct child.
std::unique_ptr<XmlElement> XmlElement::remove_child(XmlElement* child) {
  size_t i = 0;
  while (i < child_count_ && slots_[i].child != child) ++i;
  if (i == child_count_) return nullptr;
  note_change();
  XmlText& before = i == 0 ? text_ : slots_[i - 1].after;
  XmlText after = slots_[i].after;
  std::u16string_view b = before.view(), a = after.view();
  // The two texts were separated by the child; one space between them is
  // enough, as it would be after reading the joined text again.
  if (!b.empty() && b.back() == u' ' && !a.empty() && a.front() == u' ') b.remove_suffix(1);
  // For example, "a " followed by " b" becomes the owned text "a b" in the earlier segment. When
  // the later text is empty, the earlier segment is left as it was.
  if (!a.empty()) {
    std::u16string joined;
    joined.reserve(b.size() + a.size());
    joined.append(b).append(a);
    before.replace_owned(joined);
    after.clear();
  }
  std::memmove(static_cast<void*>(slots_ + i), slots_ + i + 1, (child_count_ - i - 1) * sizeof(Slot));
  --child_count_;
  std::unique_ptr<XmlElement> detached(child);
  detached->parent_ = nullptr;
  // A detached arena element takes its own reference, so its memory outlives the document it came
  // from.
  detached->update_arena_reference();
  return detached;
}

// Returns null when the text is not valid Base64.
std::unique_ptr<MemoryFile> XmlElement::binary_content() const {
  std::optional<std::string> bytes = base64_decode(text());
  if (!bytes) return nullptr;
  return std::make_unique<MemoryFile>(std::move(*bytes));
}

// Reads until a read gives no bytes or fewer than a full block, then replaces the element's text
// with the encoded result.
void XmlElement::set_binary_content(i_file& stream) {
  // 1536 bytes are a whole number of Base64 groups, so the blocks encode
  // to the same text as the whole content at once.
  constexpr uint32_t kBlock = 1536;
  std::u16string encoded;
  char block[kBlock];
  for (;;) {
    uint32_t count = 0;
    stream.read(block, kBlock, count);
    if (count == 0) break;
    encoded += base64_encode(block, count);
    // Only the last block can be partial, so padding appears only at the end. For example, 4000
    // bytes are read as 1536, 1536 and 928.
    if (count < kBlock) break;
  }
  set_text(encoded);
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

bool is_base64_space(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }

}  // namespace

// Each 3 input bytes become 4 characters. For example, "Ma" (0x4D 0x61) gives v = 0x4D6100, which
// splits into the 6-bit values 19, 22 and 4 and produces "TWE=".
std::u16string base64_encode(const void* data, size_t length) {
  const auto* in = static_cast<const unsigned char*>(data);
  std::u16string out;
  // Room for (length + 2) / 3 groups of four characters.
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (length - i == 1) {
    uint32_t v = uint32_t{in[i]} << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += u"==";
  } else if (length - i == 2) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += u'=';
  }
  return out;
}

// Spaces, tabs and line breaks are skipped anywhere, and empty input decodes to an empty string.
// Any other character outside the alphabet, data after padding, or an unfinished group gives
// nullopt.
std::optional<std::string> base64_decode(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;  // bits gathered for the current group
  int have = 0;        // characters of the current group
  int padding = 0;     // "=" seen; once non-zero only whitespace may follow
  for (char16_t c : text) {
    if (is_base64_space(c)) continue;
    if (c == u'=') {
      // Padding completes a group of two (with "==") or three (with "=").
      if (have < 2 || have + padding >= 4) return std::nullopt;
      ++padding;
      if (have + padding == 4) {
        if (have == 2) {
          out += static_cast<char>(group >> 4);
        } else {
          out += static_cast<char>(group >> 10);
          out += static_cast<char>((group >> 2) & 0xFF);
        }
      }
      continue;
    }
    if (padding != 0) return std::nullopt;
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    // Each character adds 6 bits, so four characters fill 24 bits, which are written out as three
    // bytes.
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      have = 0;
    }
  }
  // A group left open, or padding that stopped short ("xx=").
  if (padding != 0 ? have + padding != 4 : have != 0) return std::nullopt;
  return out;
}

}  // namespace Common
