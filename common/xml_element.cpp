// XmlElement: the element operations and Base64 for binary content.
#include "common/xml_element.h"

#include <algorithm>

#include "common/memory_file.h"
#include "common/ustring.h"

namespace Common {

std::unique_ptr<XmlElement> XmlElement::create(const std::string& name) {
  return std::make_unique<XmlElement>(Passkey{}, name);
}

XmlElement::XmlElement(Passkey, const std::string& name) : name_(name), segments_(1) {}

// Subtrees are taken apart with an explicit stack instead of the recursive
// member destructors, so that destroying a very deep tree cannot exhaust the
// stack.
XmlElement::~XmlElement() {
  if (children_.empty()) return;
  std::vector<std::unique_ptr<XmlElement>> pending = std::move(children_);
  while (!pending.empty()) {
    std::unique_ptr<XmlElement> last = std::move(pending.back());
    pending.pop_back();
    for (auto& grandchild : last->children_) pending.push_back(std::move(grandchild));
    last->children_.clear();
  }
}

XmlElement* XmlElement::find_child(const char* name) const {
  for (const auto& child : children_) {
    if (child->name_ == name) return child.get();
  }
  return nullptr;
}

namespace {

// First attribute whose name is not below `name`.
XmlElement::Attributes::const_iterator lower_bound_name(const XmlElement::Attributes& attributes,
                                                       const std::string& name) {
  return std::lower_bound(attributes.begin(), attributes.end(), name,
                          [](const XmlElement::Attribute& a, const std::string& n) { return a.first < n; });
}

}  // namespace

const std::u16string* XmlElement::find_attribute(const std::string& name) const {
  auto it = lower_bound_name(attributes_, name);
  return it != attributes_.end() && it->first == name ? &it->second : nullptr;
}

std::u16string XmlElement::attribute(const std::string& name, const std::u16string& def) const {
  const std::u16string* value = find_attribute(name);
  return value ? *value : def;
}

std::string XmlElement::attribute_narrow(const std::string& name, const std::string& def) const {
  const std::u16string* value = find_attribute(name);
  return value ? narrow(*value) : def;
}

uint32_t XmlElement::attribute_unsigned(const std::string& name, uint32_t def) const {
  const std::u16string* value = find_attribute(name);
  return value ? parse_unsigned32(narrow(*value)) : def;
}

void XmlElement::set_attribute(const std::string& name, const std::u16string& value) {
  auto it = lower_bound_name(attributes_, name);
  if (it != attributes_.end() && it->first == name) {
    attributes_[static_cast<size_t>(it - attributes_.begin())].second = value;
  } else {
    attributes_.emplace(it, name, value);
  }
}

bool XmlElement::add_attribute(const std::string& name, std::u16string value) {
  // Readers mostly meet names in order (the writers put them so); appending
  // is then the whole work.
  if (attributes_.empty() || attributes_.back().first < name) {
    attributes_.emplace_back(name, std::move(value));
    return true;
  }
  auto it = lower_bound_name(attributes_, name);
  if (it->first == name) return false;
  attributes_.emplace(it, name, std::move(value));
  return true;
}

void XmlElement::insert_child(std::unique_ptr<XmlElement> child, size_t k) {
  if (!child) return;
  k = std::clamp<size_t>(k, 1, segments_.size());
  child->parent_ = this;
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(k - 1), std::move(child));
  segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(k), std::u16string());
}

std::unique_ptr<XmlElement> XmlElement::remove_child(XmlElement* child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [child](const std::unique_ptr<XmlElement>& c) { return c.get() == child; });
  if (it == children_.end()) return nullptr;
  size_t i = static_cast<size_t>(it - children_.begin());
  std::u16string& before = segments_[i];
  std::u16string& after = segments_[i + 1];
  // The two texts were separated by the child; one space between them is
  // enough, as it would be after reading the joined text again.
  if (!before.empty() && before.back() == u' ' && !after.empty() && after.front() == u' ') before.pop_back();
  before += after;
  segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(i + 1));
  std::unique_ptr<XmlElement> detached = std::move(*it);
  children_.erase(it);
  detached->parent_ = nullptr;
  return detached;
}

std::unique_ptr<MemoryFile> XmlElement::binary_content() const {
  std::string bytes;
  if (!base64_decode(text(), bytes)) return nullptr;
  return std::make_unique<MemoryFile>(std::move(bytes));
}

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
    if (count < kBlock) break;
  }
  segments_.front() = std::move(encoded);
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

std::u16string base64_encode(const void* data, size_t length) {
  const auto* in = static_cast<const unsigned char*>(data);
  std::u16string out;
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

bool base64_decode(const std::u16string& text, std::string& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;  // bits gathered for the current group
  int have = 0;        // characters of the current group
  int padding = 0;     // "=" seen; once non-zero only whitespace may follow
  for (char16_t c : text) {
    if (is_base64_space(c)) continue;
    if (c == u'=') {
      // Padding completes a group of two (with "==") or three (with "=").
      if (have < 2 || have + padding >= 4) return false;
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
    if (padding != 0) return false;
    int v = base64_value(c);
    if (v < 0) return false;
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
  if (padding != 0) return have + padding == 4;
  return have == 0;
}

}  // namespace Common
