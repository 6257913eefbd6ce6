// The binary XML resource format ("BXML"): an event interface, the decoders
// of both layouts, the tree builder, and the writer of the old layout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_object.h"
#include "common/xml_element.h"

class xml_reader_interface {
 public:
  virtual ~xml_reader_interface();
  virtual void begin() {}
  virtual void end() {}
  virtual void start_element(const std::string& /*name*/) {}
  virtual void end_element() {}
  virtual void attribute(const std::string& /*name*/, std::u16string_view /*value*/) {}
  virtual void text(std::u16string_view /*value*/) {}
  virtual void narrow_text(const std::string& /*bytes*/) {}
  // A hint before the first text of the current element: it will have this
  // many text segments (old layout only; taken from the stream, unchecked).
  virtual void expect_segments(uint32_t /*count*/) {}
  // A hint before the first attribute of the current element: it will have
  // this many (old layout only).
  virtual void expect_attributes(uint32_t /*count*/) {}
  // Room for up to `units` code units, asked for just before the next
  // attribute value or text is decoded, so that a consumer that keeps the
  // texts can have them decoded where they are to stay; null (the default)
  // lets the decoder use its own. Only asked for bytes already read.
  virtual char16_t* text_room(size_t /*units*/) { return nullptr; }
};

// Builds an XmlElement tree into the caller's root slot.
class binary_reader final : public xml_reader_interface {
 public:
  explicit binary_reader(std::unique_ptr<Common::XmlElement>& root);
  ~binary_reader() override;
  void begin() override;
  void start_element(const std::string& name) override;
  void end_element() override;
  void attribute(const std::string& name, std::u16string_view value) override;
  void text(std::u16string_view value) override;
  void narrow_text(const std::string&) override {}
  void expect_segments(uint32_t count) override;
  void expect_attributes(uint32_t count) override;
  char16_t* text_room(size_t units) override;

 private:
  std::unique_ptr<Common::XmlElement>& root_;
  std::vector<Common::XmlElement*> open_;
  Common::XmlElement* current_ = nullptr;  // open_.back(), or null
};

// The stream stands just after "BXML".
[[nodiscard]] bool read_binary_xml(xml_reader_interface& consumer, Common::i_file& stream);
[[nodiscard]] bool write_binary_xml(const Common::XmlElement& root, Common::o_file& stream);
