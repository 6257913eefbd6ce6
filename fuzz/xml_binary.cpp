// Binary XML reader: the input follows "BXML". Any input must be rejected or
// read without harm; a document read must write back (old layout) and read
// back as the same tree.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/binary_xml.h"
#include "common/memory_file.h"
#include "common/xml_element.h"
#include "xml_tree_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input = "BXML" + std::string(reinterpret_cast<const char*>(data), size);
  Common::MemoryFile in(input);
  auto [root, ok, line, column] = Common::read_xml_document(in);
  if (!ok) return 0;
  if (!root) std::abort();

  xml_fuzz::StringOut out;
  // More than 255 attributes (possible in the new layout) cannot be written.
  if (!write_binary_xml(*root, out)) {
    if (out.error().code() != Common::FE_INVALID_ARGUMENT) std::abort();
    return 0;
  }
  Common::MemoryFile back_in(out.bytes);
  Common::XmlReadResult back = Common::read_xml_document(back_in);
  if (!back.ok || !xml_fuzz::same_tree(*root, *back.root)) std::abort();

  // The text writer must cope with whatever names and texts came in.
  xml_fuzz::StringOut text;
  (void)Common::write_xml_document(root.get(), text, Common::XML_INDENT);  // coping is all that is asked
  return 0;
}
