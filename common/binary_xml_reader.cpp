// Decoders of the binary XML layouts and the tree builder that consumes
// their events.
//
// Every number and length comes from the stream, so nothing is sized from a
// length before the bytes are really there: strings grow with the data that
// arrives, and the first short read puts the stream into its error state,
// after which every loop stops.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/binary_xml.h"

xml_reader_interface::~xml_reader_interface() = default;

// The tree builder comes ahead of the decoders so that, when it is their
// consumer, they call it directly (it is final) and its events inline.
binary_reader::binary_reader(std::unique_ptr<Common::XmlElement>& root) : root_(root) {}
binary_reader::~binary_reader() = default;

void binary_reader::begin() {
  open_.clear();
  current_ = nullptr;
}

inline void binary_reader::start_element(const std::string& name) {
  if (!current_) {
    root_ = Common::XmlElement::create_document(name);
    current_ = root_.get();
  } else {
    current_ = current_->append_new_child(name);
  }
  open_.push_back(current_);
}

inline void binary_reader::expect_segments(uint32_t count) {
  // Only a hint from the stream: a damaged count must not make a huge
  // reservation, the vectors still grow as elements really arrive.
  if (current_) current_->reserve_children(std::min<uint32_t>(count, 4096) - 1);
}

inline void binary_reader::expect_attributes(uint32_t count) {
  // At most 255 in the old layout, so the reservation stays small.
  if (current_) current_->reserve_attributes(count);
}

inline void binary_reader::end_element() {
  if (open_.empty()) return;
  open_.pop_back();
  current_ = open_.empty() ? nullptr : open_.back();
}

inline char16_t* binary_reader::text_room(size_t units) { return current_ ? current_->text_room(units) : nullptr; }

inline void binary_reader::attribute(const std::string& name, std::u16string_view value) {
  // A name given twice keeps its first value (false here): the binary form
  // is read leniently, unlike the text form.
  if (current_) (void)current_->add_attribute(name, value);
}

inline void binary_reader::text(std::u16string_view value) {
  // Each segment gets one text, and a new segment is already empty.
  if (current_ && !value.empty()) current_->fill_last_segment(value);
}

namespace {

using Common::i_file;

// What both layouts decode alike: the input stream and the name dictionary,
// with a read-ahead buffer so that single bytes do not cost a stream call
// each.
class xml_reader_core {
 public:
  explicit xml_reader_core(i_file& stream) : stream_(stream), failed_(stream.in_error()) {}
  virtual ~xml_reader_core() = default;
  xml_reader_core(const xml_reader_core&) = delete;
  xml_reader_core& operator=(const xml_reader_core&) = delete;

  // Reads one element with its content; false when none was read.
  virtual bool read_element() = 0;

 protected:
  // Mirrors the stream's error state; the stream is only touched on the
  // first failure.
  bool failed() const { return failed_; }
  void fail(uint32_t code) {
    failed_ = true;
    if (!stream_.in_error()) stream_.set_error(code);
  }

  uint8_t read_byte() {
    if (position_ == available_ && !fill()) return 0;
    return static_cast<uint8_t>(buffer_[position_++]);
  }

  // Seven bits a byte, least significant first. Five bytes hold 32 bits; a
  // sixth is refused as damage rather than read on.
  uint32_t read_varint() {
    // Most numbers are lengths and name numbers below 128.
    if (position_ != available_ && !(static_cast<uint8_t>(buffer_[position_]) & 0x80)) {
      return static_cast<uint8_t>(buffer_[position_++]);
    }
    return read_long_varint();
  }
  [[gnu::noinline]] uint32_t read_long_varint() {
    uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
      uint8_t b = read_byte();
      if (failed_) return value;
      value |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return value;
    }
    fail(Common::FE_BAD_FORMAT);
    return value;
  }

  // Exactly `length` bytes into out; short input fails the stream. The
  // string grows with the bytes that really arrive.
  void read_raw(uint32_t length, std::string& out) {
    out.clear();
    while (length > 0) {
      if (position_ == available_ && !fill()) return;
      size_t take = std::min<size_t>(length, available_ - position_);
      out.append(buffer_.data() + position_, take);
      position_ += take;
      length -= static_cast<uint32_t>(take);
    }
  }

  // UTF-8 of one-, two- and three-byte sequences into single code units and
  // of four-byte sequences into surrogate pairs; each byte that starts no
  // valid sequence becomes "?", a zero byte ends the text early.
  // out has room for `length` units (never more units than bytes); returns
  // the units written.
  static size_t decode_utf8(const unsigned char* s, size_t length, char16_t* out) {
    char16_t* o = out;
    const unsigned char* e = s + length;
    auto cont = [e](const unsigned char* p) { return p < e && (*p & 0xC0) == 0x80; };
    while (s < e) {
#ifdef __SSE2__
      // Sixteen ASCII bytes at a time: none from 0x80 up (their top bit)
      // and none zero (the comparison sets all bits of those).
      const __m128i zero = _mm_setzero_si128();
      while (e - s >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        if (_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, zero))) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
        s += 16;
        o += 16;
      }
#endif
      // Eight ASCII bytes at a time while there are no zero bytes and no
      // bytes from 0x80 up among them; most texts are ASCII throughout.
      while (e - s >= 8) {
        uint64_t v;
        std::memcpy(&v, s, 8);
        constexpr uint64_t kLow = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
        if (((v | ((v - kLow) & ~v)) & kHigh) != 0) break;
        for (int i = 0; i < 8; ++i) o[i] = s[i];
        s += 8;
        o += 8;
      }
      if (e - s >= 4) {
        uint32_t v;
        std::memcpy(&v, s, 4);
        if (((v | ((v - 0x01010101U) & ~v)) & 0x80808080U) == 0) {
          for (int i = 0; i < 4; ++i) o[i] = s[i];
          s += 4;
          o += 4;
        }
      }
      // The rest byte by byte up to the next sequence of more than one
      // byte; the wide loops are only worth taking again after one.
      while (s < e && static_cast<unsigned>(*s) - 1 < 0x7F) *o++ = static_cast<char16_t>(*s++);  // 0x01..0x7F
      if (s == e) break;
      unsigned c = *s;
      if (c == 0) {
        break;
      } else if (c >= 0xC2 && c <= 0xDF && cont(s + 1)) {
        *o++ = static_cast<char16_t>(((c & 0x1F) << 6) | (s[1] & 0x3F));
        s += 2;
      } else if (c >= 0xE0 && c <= 0xEF && cont(s + 1) && cont(s + 2) && !(c == 0xE0 && s[1] < 0xA0)) {
        *o++ = static_cast<char16_t>(((c & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F));
        s += 3;
      } else if (c >= 0xF0 && c <= 0xF4 && cont(s + 1) && cont(s + 2) && cont(s + 3) && !(c == 0xF0 && s[1] < 0x90) &&
                 !(c == 0xF4 && s[1] >= 0x90)) {
        uint32_t cp = (((c & 0x07U) << 18) | ((s[1] & 0x3FU) << 12) | ((s[2] & 0x3FU) << 6) | (s[3] & 0x3FU)) - 0x10000;
        *o++ = static_cast<char16_t>(0xD800 | (cp >> 10));
        *o++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        s += 4;
      } else {
        *o++ = u'?';
        ++s;
      }
    }
    return static_cast<size_t>(o - out);
  }

  // A text of `length` bytes, decoded into room the consumer offers when
  // the bytes are already here, otherwise into text_; valid until the next
  // text is read.
  template <class Consumer>
  [[gnu::always_inline]] std::u16string_view read_text(uint32_t length, Consumer& consumer) {
    const unsigned char* bytes;
    if (length <= available_ - position_) {
      bytes = reinterpret_cast<const unsigned char*>(buffer_.data()) + position_;
      position_ += length;
      if (length == 0) return {};
      if (char16_t* room = consumer.text_room(length)) return {room, decode_utf8(bytes, length, room)};
    } else {
      read_raw(length, raw_);
      if (failed_) return {};
      bytes = reinterpret_cast<const unsigned char*>(raw_.data());
    }
    if (text_.size() < length) text_.resize(length);
    return {text_.data(), decode_utf8(bytes, length, text_.data())};
  }

  // A name reference: the number, and the first time a number occurs its
  // length and bytes, which enter the dictionary. With zero_ends the number
  // 0 stands alone (it ends a list) and gives an empty name. The reference
  // returned stays valid until the next name is read.
  [[gnu::always_inline]] const std::string& read_name(uint32_t& number, bool zero_ends) {
    number = read_varint();
    if (failed_ || (zero_ends && number == 0)) return none_;
    std::string* known = lookup(number);
    if (known) return *known;
    uint32_t length = read_varint();
    if (failed_) return none_;
    std::string name;
    read_raw(length, name);
    if (failed_) return none_;
    return define(number, std::move(name));
  }

  size_t depth_ = 0;  // elements open, against XML_MAX_DEPTH
  std::string raw_;
  std::u16string text_;

 private:
  bool fill() {
    if (failed_) return false;
    if (stream_.in_error()) {
      failed_ = true;
      return false;
    }
    buffer_.resize(kChunk);
    uint32_t count = 0;
    stream_.read(buffer_.data(), kChunk, count);
    position_ = 0;
    available_ = count;
    if (count == 0) {
      fail(Common::FE_END_OF_DATA);
      return false;
    }
    return true;
  }

  // Writers number names from 0 upwards, so small numbers live in a table;
  // any other numbering works through the map.
  std::string* lookup(uint32_t number) {
    if (number < kDirectNames) {
      return number < direct_.size() && direct_known_[number] ? &direct_[number] : nullptr;
    }
    auto it = names_.find(number);
    return it == names_.end() ? nullptr : &it->second;
  }
  const std::string& define(uint32_t number, std::string name) {
    if (number < kDirectNames) {
      if (number >= direct_.size()) {
        direct_.resize(number + 1);
        direct_known_.resize(number + 1, 0);
      }
      direct_known_[number] = 1;
      return direct_[number] = std::move(name);
    }
    return names_.emplace(number, std::move(name)).first->second;
  }

  static constexpr uint32_t kChunk = 64 * 1024;
  static constexpr uint32_t kDirectNames = 4096;
  i_file& stream_;
  bool failed_;
  std::string buffer_;
  size_t position_ = 0;
  size_t available_ = 0;
  std::vector<std::string> direct_;
  std::vector<uint8_t> direct_known_;
  std::unordered_map<uint32_t, std::string> names_;
  const std::string none_;
};

// Version 1: name, attribute count byte, attributes, segment count, then the
// segments with the children between them.
//
// Consumer is xml_reader_interface, or the tree builder itself so that its
// events cost no virtual call.
template <class Consumer>
class xml_reader_binary_old final : public xml_reader_core {
 public:
  xml_reader_binary_old(Consumer& consumer, i_file& stream) : xml_reader_core(stream), consumer_(consumer) {}

  bool read_element() override {
    if (depth_ >= Common::XML_MAX_DEPTH) {
      fail(Common::FE_BAD_FORMAT);
      return false;
    }
    uint32_t number;
    const std::string& name = read_name(number, false);
    if (failed()) return false;
    consumer_.start_element(name);
    uint8_t attributes = read_byte();
    if (attributes != 0) consumer_.expect_attributes(attributes);
    for (unsigned i = 0; i < attributes && !failed(); ++i) {
      const std::string& attribute = read_name(number, false);
      uint32_t length = read_varint();
      if (failed()) return false;
      std::u16string_view value = read_text(length, consumer_);
      if (failed()) return false;
      consumer_.attribute(attribute, value);
    }
    uint32_t segments = read_varint();
    if (failed()) return false;
    // Every element has at least one segment; a count of 0 is damage (and
    // counting down from it would never end).
    if (segments == 0) {
      fail(Common::FE_BAD_FORMAT);
      return false;
    }
    consumer_.expect_segments(segments);
    if (!read_segment()) return false;
    ++depth_;
    for (uint32_t i = 1; i < segments; ++i) {
      if (!read_element() || !read_segment()) return false;
    }
    --depth_;
    consumer_.end_element();
    return true;
  }

 private:
  Consumer& consumer_;

  bool read_segment() {
    uint32_t length = read_varint();
    if (failed()) return false;
    std::u16string_view value = read_text(length, consumer_);
    if (failed()) return false;
    consumer_.text(value);
    return true;
  }
};

// Version 2: children are listed until a name number 0; attribute values and
// content items carry their length doubled, the low bit of a content item
// marking 8-bit text.
//
// Consumer is xml_reader_interface, or the tree builder itself so that its
// events cost no virtual call.
template <class Consumer>
class xml_reader_binary_new final : public xml_reader_core {
 public:
  xml_reader_binary_new(Consumer& consumer, i_file& stream) : xml_reader_core(stream), consumer_(consumer) {}

  bool read_element() override {
    uint32_t number;
    const std::string& name = read_name(number, true);
    if (failed() || number == 0) return false;
    if (depth_ >= Common::XML_MAX_DEPTH) {
      fail(Common::FE_BAD_FORMAT);
      return false;
    }
    consumer_.start_element(name);
    for (;;) {
      const std::string& attribute = read_name(number, true);
      if (failed()) return false;
      if (number == 0) break;
      uint32_t length = read_varint();
      if (failed()) return false;
      std::u16string_view value = read_text(length / 2, consumer_);
      if (failed()) return false;
      consumer_.attribute(attribute, value);
    }
    if (!read_content()) return false;
    ++depth_;
    while (read_element()) {
      if (!read_content()) return false;
    }
    --depth_;
    if (failed()) return false;
    consumer_.end_element();
    return true;
  }

 private:
  Consumer& consumer_;

  bool read_content() {
    uint32_t length = read_varint();
    if (failed()) return false;
    if (length & 1) {
      read_raw(length / 2, raw_);
      if (failed()) return false;
      consumer_.narrow_text(raw_);
    } else {
      std::u16string_view value = read_text(length / 2, consumer_);
      if (failed()) return false;
      consumer_.text(value);
    }
    return true;
  }
};

template <class Consumer>
bool decode(Consumer& consumer, Common::i_file& stream, unsigned char version) {
  std::unique_ptr<xml_reader_core> decoder;
  if (version == 1) {
    decoder = std::make_unique<xml_reader_binary_old<Consumer>>(consumer, stream);
  } else if (version == 2) {
    decoder = std::make_unique<xml_reader_binary_new<Consumer>>(consumer, stream);
  } else {
    return false;
  }
  consumer.begin();
  decoder->read_element();
  consumer.end();
  decoder.reset();
  return !stream.in_error();
}

}  // namespace

bool read_binary_xml(xml_reader_interface& consumer, Common::i_file& stream) {
  unsigned char version[2];
  uint32_t got = 0;
  Common::read_fully(stream, version, 2, got);
  if (got != 2) {
    if (!stream.in_error()) stream.set_error(Common::FE_END_OF_DATA);
    return false;
  }
  if (auto* tree = dynamic_cast<binary_reader*>(&consumer)) return decode(*tree, stream, version[0]);
  return decode(consumer, stream, version[0]);
}
