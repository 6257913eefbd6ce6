// Tree equality for the XML fuzz targets.
#pragma once

#include "common/xml_element.h"

namespace xml_fuzz {

inline bool same_tree(const Common::XmlElement& a, const Common::XmlElement& b) {
  if (a.name() != b.name() || a.attributes() != b.attributes() || a.segments() != b.segments() ||
      a.child_count() != b.child_count()) {
    return false;
  }
  for (size_t i = 0; i < a.child_count(); ++i) {
    if (!same_tree(*a.child(i), *b.child(i))) return false;
  }
  return true;
}

// An o_file that keeps everything in memory.
class StringOut : public Common::o_file {
 public:
  void write(const void* buffer, uint32_t n, uint32_t& count) override {
    bytes.append(static_cast<const char*>(buffer), n);
    count = n;
  }
  std::string bytes;
};

}  // namespace xml_fuzz
