// XmlArena: the memory of one read document. The readers place every
// element, attribute table and string of a document in one arena instead of
// making a heap block of each, which is most of what reading a large
// document used to cost, and frees it in one go.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

namespace Common {

class XmlArena {
 public:
  // Starts with a reference held by the caller.
  static XmlArena* create();
  XmlArena(const XmlArena&) = delete;
  XmlArena& operator=(const XmlArena&) = delete;

  // Elements of the arena's document keep it alive while any of them is
  // owned somewhere; see XmlElement.
  void retain() { references_.fetch_add(1, std::memory_order_relaxed); }
  void release();

  // Large blocks of arenas gone are kept for the next large document, up
  // to this many bytes in the whole process; what is kept now.
  static constexpr size_t kKeptBlockBytes = 64 * 1024 * 1024;
  static size_t kept_block_bytes();

  // Memory that lives until the arena goes; never null (throws
  // std::bad_alloc like operator new). Inline because the readers make
  // many small allocations.
  void* allocate(size_t bytes, size_t align) {
    lent_ = nullptr;
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(cursor_) + (align - 1)) & ~static_cast<uintptr_t>(align - 1);
    uintptr_t limit = reinterpret_cast<uintptr_t>(limit_);
    // Before the first block both are null and only the slow path serves.
    if (aligned < limit && bytes <= limit - aligned) {
      cursor_ = reinterpret_cast<char*>(aligned + bytes);
      return reinterpret_cast<void*>(aligned);
    }
    return allocate_slow(bytes, align);
  }
  // Room for up to `units` code units that a decoder fills before the
  // text is stored: a string assigned a text that starts at the room takes
  // it over instead of copying it, and the units it does not use return to
  // the arena. Any other allocation ends the loan.
  char16_t* lend_units(size_t units) {
    auto* room = static_cast<char16_t*>(allocate(units * sizeof(char16_t), alignof(char16_t)));
    lent_ = room;
    lent_units_ = units;
    return room;
  }
  // True (and the loan ends) when `text` lies at the start of the room lent
  // last and within it.
  bool on_loan(const char16_t* text, size_t units) const { return lent_ && text == lent_ && units <= lent_units_; }
  bool take_loan(const char16_t* text, size_t units) {
    if (!on_loan(text, units)) return false;
    cursor_ = reinterpret_cast<char*>(lent_ + units);
    lent_ = nullptr;
    return true;
  }

  // Whether any element of the arena was changed after it was read (given
  // blocks of its own or children from elsewhere). Until then its elements
  // own nothing outside the arena and need no taking apart one by one.
  bool untouched() const { return !changed_; }
  void note_change() { changed_ = true; }

  // An element or attribute name, kept once for the names met lately (a
  // document uses a few names over and over); lives as long as the arena.
  // Names are kept apart from the blocks, so a loan survives this.
  const std::string& name(std::string_view text) {
    size_t slot = text.size();
    if (!text.empty()) {
      slot = slot * 31 + static_cast<unsigned char>(text.front()) * 7 + static_cast<unsigned char>(text.back());
    }
    const std::string* known = recent_names_[slot % kRecentNames];
    if (known && known->size() == text.size() && same_bytes(known->data(), text.data(), text.size())) return *known;
    return add_name(text, slot % kRecentNames);
  }

 private:
  XmlArena() = default;
  ~XmlArena();
  void* allocate_slow(size_t bytes, size_t align);
  // Names are short: a few word compares beat a call to memcmp.
  static bool same_bytes(const char* a, const char* b, size_t n) {
    auto word = [](const char* p) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      return w;
    };
    if (n >= 8) {
      for (size_t i = 0; i + 8 < n; i += 8) {
        if (word(a + i) != word(b + i)) return false;
      }
      return word(a + n - 8) == word(b + n - 8);  // the last eight, overlapping
    }
    if (n >= 4) {
      uint32_t x, y, z, w;
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      std::memcpy(&z, a + n - 4, 4);
      std::memcpy(&w, b + n - 4, 4);
      return x == y && z == w;
    }
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  const std::string& add_name(std::string_view text, size_t slot);

  struct Block;
  Block* blocks_ = nullptr;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  char16_t* lent_ = nullptr;
  size_t lent_units_ = 0;
  size_t next_block_ = 0;
  bool changed_ = false;
  std::atomic<size_t> references_{1};
  static constexpr size_t kRecentNames = 64;
  std::deque<std::string> names_;  // a deque never moves its strings
  const std::string* recent_names_[kRecentNames] = {};
};


// A string held by an element: either in its document's arena (borrowed)
// or in a block of its own (owned), which is what every change made after
// reading gets, so that changing a value again and again does not pile up
// abandoned copies in the arena.
template <typename Char>
class XmlString {
 public:
  using View = std::basic_string_view<Char>;

  // Copies are views of the same characters (the element keeps ownership)
  // or carry short texts with them, which lets element tables move their
  // entries as plain bytes.
  XmlString() = default;

  View view() const { return View(kind_ == kInline ? inline_ : data_, size_); }
  operator View() const { return view(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Char operator[](size_t i) const { return view()[i]; }
  friend bool operator==(const XmlString& a, const XmlString& b) { return a.view() == b.view(); }
  friend bool operator==(const XmlString& a, View b) { return a.view() == b; }

 private:
  friend class XmlElement;
  // A copy of text in the arena, or with a null arena a block of its own.
  // Returned by value (it fits in two registers) rather than assigned
  // field by field, so that storing it into a table is two plain stores.
  static XmlString copy_of(View text, XmlArena* arena);
  // Frees an owned block; arena text stays with the arena.
  void clear() {
    if (kind_ == kOwned) delete[] data_;
    data_ = nullptr;
    size_ = 0;
    kind_ = kBorrowed;
  }
  // Characters that outlive the string elsewhere (an arena's name).
  static XmlString borrowed(View text) {
    XmlString result;
    result.data_ = text.data();
    result.size_ = static_cast<uint32_t>(text.size());
    return result;
  }
  void replace_owned(View text) {
    XmlString old = *this;
    *this = copy_of(text, nullptr);
    old.clear();
  }

  // Texts this short live in the place of the pointer: no block and no
  // arena room for most names and many values.
  static constexpr size_t kInlineUnits = sizeof(const Char*) / sizeof(Char);
  enum Kind : uint8_t { kBorrowed, kOwned, kInline };

  union {
    const Char* data_ = nullptr;
    Char inline_[kInlineUnits];
  };
  uint32_t size_ = 0;
  Kind kind_ = kBorrowed;
};

using XmlName = XmlString<char>;
using XmlText = XmlString<char16_t>;

}  // namespace Common
