// Text XML reader: any input must be rejected or read cleanly; a document
// read must survive writing and reading again (without indentation the tree
// comes back exactly; indented and binary forms must read back).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/memory_file.h"
#include "common/xml_element.h"
#include "xml_tree_compare.h"

namespace {

std::unique_ptr<Common::XmlElement> read(const std::string& bytes) {
  Common::MemoryFile in(bytes);
  auto [root, ok, line, column] = Common::read_xml_document(in);
  if (!ok && (line < 1 || column < 1)) std::abort();
  return ok ? std::move(root) : nullptr;
}

std::string write(const Common::XmlElement& root, unsigned flags) {
  xml_fuzz::StringOut out;
  if (!Common::write_xml_document(&root, out, flags)) std::abort();
  return out.bytes;
}

bool has_zero_unit(const Common::XmlElement& e) {
  for (size_t i = 0; i < e.segment_count(); ++i) {
    if (e.segment(i).find(u'\0') != std::u16string_view::npos) return true;
  }
  for (const auto& [name, value] : e.attributes()) {
    if (value.view().find(u'\0') != std::u16string_view::npos) return true;
  }
  for (size_t i = 0; i < e.child_count(); ++i) {
    if (has_zero_unit(*e.child(i))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (input.compare(0, 4, "BXML") == 0) return 0;  // the binary target's ground
  auto root = read(input);
  if (!root) return 0;

  auto plain = read(write(*root, 0));
  if (!plain || !xml_fuzz::same_tree(*root, *plain)) std::abort();

  std::string indented = write(*root, Common::XML_INDENT | Common::XML_BOM);
  auto again = read(indented);
  if (!again) std::abort();
  // After one indented rewrite the layout is settled.
  auto settled = read(write(*again, Common::XML_INDENT | Common::XML_BOM));
  if (!settled || write(*settled, Common::XML_INDENT | Common::XML_BOM) != write(*again, Common::XML_INDENT | Common::XML_BOM))
    std::abort();

  // Binary texts end at a zero code unit, which a character reference can
  // put into the tree; elsewhere the binary form keeps everything.
  auto binary = read(write(*root, Common::XML_BINARY));
  if (!binary || (!has_zero_unit(*root) && !xml_fuzz::same_tree(*root, *binary))) std::abort();
  return 0;
}
