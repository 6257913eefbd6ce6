// Tree equality for the XML fuzz targets.
#pragma once

#include "common/xml_element.h"

namespace xml_fuzz {

// Checks name, child count and attribute count first, so the attribute and child loops below index
// within both elements; attributes must match position by position, so the same attributes in
// another order count as different.
inline bool same_tree(const Common::XmlElement& a, const Common::XmlElement& b) {
  if (a.name() != b.name() || a.child_count() != b.child_count() ||
      a.attributes().size() != b.attributes().size()) {
    return false;
  }
  for (size_t i = 0; i < a.attributes().size(); ++i) {
    if (!(a.attributes()[i].name == b.attributes()[i].name) || !(a.attributes()[i].value == b.attributes()[i].value)) {
      return false;
    }
  }
  for (size_t i = 0; i < a.segment_count(); ++i) {
    if (a.segment(i) != b.segment(i)) return false;
  }
  for (size_t i = 0; i < a.child_count(); ++i) {
    if (!same_tree(*a.child(i), *b.child(i))) return false;
  }
  return true;
}

// An o_file that keeps everything in memory.
class StringOut : public Common::o_file {
 public:
  // Appends all n bytes and reports every one as written, so a writer using this never sees a
  // short write.
  void write(const void* buffer, uint32_t n, uint32_t& count) override {
    bytes.append(static_cast<const char*>(buffer), n);
    count = n;
  }
  std::string bytes;
};

}  // namespace xml_fuzz
