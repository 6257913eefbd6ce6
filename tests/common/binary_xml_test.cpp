#include <gtest/gtest.h>

#include "common/binary_xml.h"
#include "common/memory_file.h"
#include "common/xml_element.h"
#include "xml_test_util.h"

using Common::MemoryFile;
using Common::XmlElement;
using xml_test::dump;
using xml_test::read_text;
using namespace std::string_literals;

namespace {

std::string to_binary(const XmlElement& root) {
  xml_test::StringOutFile out;
  EXPECT_TRUE(Common::write_xml_document(&root, out, Common::XML_BINARY));
  return out.bytes;
}

// The resource document's opening: a root "resource" with 257 "string"
// children, the first named DYNAMIC_INSTALL.
TEST(BinaryXml, ResourceDocumentHeaderBytes) {
  auto root = XmlElement::create("resource");
  for (int i = 0; i < 257; ++i) {
    auto s = XmlElement::create("string");
    s->set_attribute("name", i == 0 ? u"DYNAMIC_INSTALL" : u"N" + Common::widen(std::to_string(i)));
    root->append_child(std::move(s));
  }
  std::string bytes = to_binary(*root);
  const std::string expected_start =
      "BXML\x01\x01"
      "\x00\x08resource"  // name 0, new, 8 bytes
      "\x00"               // no attributes
      "\x82\x02"           // 258 segments
      "\x00"               // empty segment 0
      "\x01\x06string\x01\x02\x04name\x0F"
      "DYNAMIC_INSTALL\x01\x00"
      "\x00"                          // the root's segment after the first child
      "\x01\x01\x02\x02N1\x01\x00"s;  // known names are numbers alone
  ASSERT_GE(bytes.size(), expected_start.size());
  EXPECT_EQ(bytes.substr(0, expected_start.size()), expected_start);
  // Names after their first use are numbers only: "string" and "name" are
  // spelt once each.
  auto occurrences = [&bytes](const std::string& word) {
    size_t n = 0;
    for (size_t at = bytes.find(word); at != std::string::npos; at = bytes.find(word, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(occurrences("string"), 1u);
  EXPECT_EQ(occurrences("name"), 1u);

  auto back = read_text(bytes);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.root->child_count(), 257u);
  EXPECT_EQ(back.root->child(0)->attribute("name"), u"DYNAMIC_INSTALL");
  EXPECT_EQ(dump(*back.root), dump(*root));
}

class BinaryRoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(BinaryRoundTrip, SameTree) {
  auto text = read_text(GetParam());
  ASSERT_TRUE(text.ok);
  std::string bytes = to_binary(*text.root);
  auto back = read_text(bytes);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(dump(*back.root), dump(*text.root));
  EXPECT_EQ(to_binary(*back.root), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, BinaryRoundTrip,
    testing::Values("<a/>", "<r>\n<a/> <b/>\n</r>", "<r k='v' a=' x'>t0<c x='1'>in</c>t1<c/>t2</r>",
                    "<a>\xC3\xA9\xE2\x82\xAC&#x7FF;&#x800;</a>",
                    "<resource><string name='vxsetup_language'>english</string>"
                    "<reg-value><root>HKLM</root><key>k</key></reg-value></resource>"));

TEST(BinaryXml, WhitespaceOnlySegmentSurvives) {
  auto r = read_text("<r><a/> <b/></r>");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.root->segment(1), u" ");
  auto back = read_text(to_binary(*r.root));
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.root->segment(1), u" ");
  xml_test::StringOutFile out;
  EXPECT_TRUE(Common::write_xml_document(back.root.get(), out, Common::XML_NO_DECLARATION));
  EXPECT_EQ(out.bytes, "<r><a />\r\n<b /></r>\r\n");
}

TEST(BinaryXml, TextEncodingKeepsPairsWhole) {
  auto root = XmlElement::create("t");
  root->set_text(std::u16string(u"\u00e9") + char16_t(0xD83D) + char16_t(0xDE00) + u'\0' + u"cut");
  std::string bytes = to_binary(*root);
  // name 0 "t", no attributes, one segment of 6 bytes up to the zero unit:
  // the pair is one four-byte character
  EXPECT_EQ(bytes, "BXML\x01\x01\x00\x01t\x00\x01\x06\xC3\xA9\xF0\x9F\x98\x80"s);
  MemoryFile in(bytes.substr(4));
  std::unique_ptr<XmlElement> back;
  binary_reader builder(back);
  ASSERT_TRUE(read_binary_xml(builder, in));
  EXPECT_EQ(back->text(), std::u16string(u"\u00e9") + char16_t(0xD83D) + char16_t(0xDE00));
}

// Old-layout documents "t" with one segment of the given bytes.
std::u16string decode_segment(const std::string& text_bytes) {
  std::string doc = "\x01\x01\x00\x01t\x00\x01"s + static_cast<char>(text_bytes.size()) + text_bytes;
  MemoryFile in(doc);
  std::unique_ptr<XmlElement> root;
  binary_reader builder(root);
  EXPECT_TRUE(read_binary_xml(builder, in));
  return root ? std::u16string(root->text()) : u"<none>";
}

TEST(BinaryXml, TextDecodingReplacesBadBytes) {
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"\xC3\xA9", u"\u00e9"},
      {"\xC3 ", u"? "},
      {"\xC1\x81x", u"??x"},          // C0/C1 never lead
      {"\xE0\x9F\xBF", u"???"},       // E0 needs A0 or more
      {"\xE0\xA0\x80", u"\u0800"},
      {"\xED\xA0\xBD", u"\xD83D"},    // surrogates pass (earlier writers made them)
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a four-byte character is its pair
      {"\xF0\x8F\xBF\xBF", u"????"},  // overlong
      {"\xF4\x90\x80\x80", u"????"},  // beyond U+10FFFF
      {"\xF0\x9F\x98", u"???"},        // cut short
      {"\xE2\x82", u"??"},
      {"ab\0cd"s, u"ab"},
      // Long ASCII runs are decoded eight bytes at a time; whatever breaks a
      // block (a zero byte, a lead byte, a stray continuation byte) must
      // still be found inside a block and right after one.
      {"abcdefgh", u"abcdefgh"},
      {"abcdefghijklmnopq", u"abcdefghijklmnopq"},
      {"abcdefgh\xC3\xA9ijklmnop", u"abcdefgh\u00e9ijklmnop"},
      {"abc\xC3\xA9" "defghijklmnop", u"abc\u00e9defghijklmnop"},
      {"abcdefg\xC3\xA9", u"abcdefg\u00e9"},
      {"abcdefghij\0klmnopqrst"s, u"abcdefghij"},
      {"abcdefgh\0"s, u"abcdefgh"},
      {"abcdefghijklmno\x80p", u"abcdefghijklmno?p"},
      {"\x7F\x01" "abcdefghijk", u"\x7F\x01" "abcdefghijk"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_segment(c.bytes), c.text);
}

TEST(BinaryXml, UnknownVersionFailsWithoutTouchingTheRoot) {
  std::unique_ptr<XmlElement> root = XmlElement::create("kept");
  XmlElement* before = root.get();
  MemoryFile in("\x03\x01\x00\x01t\x00\x01\x00"s);
  binary_reader builder(root);
  EXPECT_FALSE(read_binary_xml(builder, in));
  EXPECT_EQ(root.get(), before);
  EXPECT_EQ(dump(*root), "kept{''}");
}

// New layout: r k='v' with content "hi", a child c whose only content is an
// 8-bit text item (skipped), then "!" after it.
const std::string kNewLayout =
    "BXML\x02\x01"
    "\x01\x01r"           // name 1 "r"
    "\x02\x01k\x02v"      // attribute name 2 "k", value L=2 -> 1 byte
    "\x00"                // end of attributes
    "\x04hi"              // content, even: 2 bytes UTF-8
    "\x03\x01"
    "c\x00"               // child name 3 "c", no attributes
    "\x07xyz"             // content, odd: 3 bytes of 8-bit text
    "\x00"                // end of c's children
    "\x02!"               // content after c
    "\x00"s;              // end of r's children

TEST(BinaryXml, NewLayoutSkipsEightBitText) {
  auto r = read_text(kNewLayout);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(dump(*r.root), "r k='v'{'hi' c{''} '!'}");
}

// Records narrow texts, which the tree builder drops.
class Recorder : public xml_reader_interface {
 public:
  void start_element(const std::string& name) override { log += "<" + name; }
  void end_element() override { log += ">"; }
  void text(std::u16string_view value) override { log += "[" + Common::to_utf8(value) + "]"; }
  void narrow_text(const std::string& bytes) override { log += "(" + bytes + ")"; }
  void begin() override { log += "B"; }
  void end() override { log += "E"; }
  std::string log;
};

TEST(BinaryXml, NewLayoutEvents) {
  MemoryFile in(kNewLayout.substr(4));
  Recorder recorder;
  EXPECT_TRUE(read_binary_xml(recorder, in));
  EXPECT_EQ(recorder.log, "B<r[hi]<c(xyz)>[!]>E");
}

TEST(BinaryXml, NewLayoutEmptyDocumentIsNoDocument) {
  MemoryFile in("\x02\x01\x00"s);
  std::unique_ptr<XmlElement> root;
  binary_reader builder(root);
  EXPECT_TRUE(read_binary_xml(builder, in));
  EXPECT_EQ(root, nullptr);
  // The document reader wants a root element.
  EXPECT_FALSE(read_text("BXML\x02\x01\x00"s).ok);
}

TEST(BinaryXml, FirstAttributeValueWins) {
  // "t" with attribute "k" twice: "1", then "2".
  std::string doc = "BXML\x01\x01\x00\x01t\x02\x01\x01k\x01"
                    "1\x01\x01"
                    "2\x01\x00"s;
  auto r = read_text(doc);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(dump(*r.root), "t k='1'{''}");
}

struct DamagedCase {
  const char* what;
  std::string bytes;  // after "BXML"
  uint32_t code;
};

class DamagedBinary : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedBinary, FailsWithTheStreamInError) {
  const auto& c = GetParam();
  MemoryFile in(c.bytes);
  std::unique_ptr<XmlElement> root;
  binary_reader builder(root);
  EXPECT_FALSE(read_binary_xml(builder, in)) << c.what;
  EXPECT_EQ(in.error().code(), c.code) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedBinary,
    testing::Values(
        DamagedCase{"no version bytes", "", Common::FE_END_OF_DATA},
        DamagedCase{"segment count 0", "\x01\x01\x00\x01t\x00\x00"s, Common::FE_BAD_FORMAT},
        DamagedCase{"six-byte varint", "\x01\x01\x80\x80\x80\x80\x80\x01"s, Common::FE_BAD_FORMAT},
        DamagedCase{"name longer than the stream", "\x01\x01\x00\xFF\xFF\xFF\xFF\x0F"
                                                   "ab"s,
                    Common::FE_END_OF_DATA},
        DamagedCase{"huge segment count, then one segment", "\x01\x01\x00\x01t\x00\xFF\xFF\xFF\xFF\x0F\x00"s,
                    Common::FE_END_OF_DATA},
        DamagedCase{"new layout: element list never ends", "\x02\x01\x01\x01r\x00\x00"s, Common::FE_END_OF_DATA}));

TEST(BinaryXml, EveryTruncationFails) {
  auto text = read_text("<r a='1' b='\xC3\xA9'>x<c>y</c> <d/>z</r>");
  ASSERT_TRUE(text.ok);
  std::string bytes = to_binary(*text.root);
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto r = read_text(bytes.substr(0, n));
    EXPECT_FALSE(r.ok) << n;
  }
  EXPECT_TRUE(read_text(bytes).ok);
}

std::string nested_old(size_t depth) {
  // Each element "d" (name 0 after the first) with two segments around one
  // child, the innermost with one empty segment.
  std::string doc = "BXML\x01\x01";
  for (size_t i = 0; i < depth; ++i) {
    doc += i == 0 ? "\x00\x01"
                    "d"s
                  : "\x00"s;
    doc += i + 1 == depth ? "\x00\x01\x00"s : "\x00\x02\x00"s;  // attributes, segments, segment 0
  }
  for (size_t i = 1; i < depth; ++i) doc += "\x00"s;  // the segment after each child
  return doc;
}

std::string nested_new(size_t depth) {
  std::string doc = "BXML\x02\x01";
  for (size_t i = 0; i < depth; ++i) {
    doc += i == 0 ? "\x01\x01"
                    "d"s
                  : "\x01"s;
    doc += "\x00\x00"s;  // no attributes, empty content
  }
  doc += "\x00"s;  // the innermost has no children
  for (size_t i = 1; i < depth; ++i) doc += "\x00\x00"s;  // content after the child, end of children
  return doc;
}

TEST(BinaryXml, NestingIsBounded) {
  for (auto* make : {&nested_old, &nested_new}) {
    auto ok = read_text(make(Common::XML_MAX_DEPTH));
    ASSERT_TRUE(ok.ok);
    size_t depth = 1;
    for (auto* e = ok.root.get(); e->child_count() == 1; e = e->child(0)) ++depth;
    EXPECT_EQ(depth, Common::XML_MAX_DEPTH);

    std::string deeper = make(Common::XML_MAX_DEPTH + 1);
    MemoryFile in(deeper.substr(4));
    std::unique_ptr<XmlElement> root;
    binary_reader builder(root);
    EXPECT_FALSE(read_binary_xml(builder, in));
    EXPECT_EQ(in.error().code(), Common::FE_BAD_FORMAT);
    // Hostile depth: fails just as quickly, no deep recursion.
    EXPECT_FALSE(read_text(make(200000)).ok);
  }
}

TEST(BinaryXml, ShortWriteFails) {
  auto r = read_text("<r><a>text</a></r>");
  ASSERT_TRUE(r.ok);
  xml_test::StringOutFile out(9);
  EXPECT_FALSE(write_binary_xml(*r.root, out));
  EXPECT_EQ(out.error().code(), Common::FE_DISK_FULL);
}

TEST(BinaryXml, TooManyAttributesAreRefused) {
  auto e = XmlElement::create("e");
  for (int i = 0; i < 256; ++i) e->set_attribute("a" + std::to_string(i), u"v");
  xml_test::StringOutFile out;
  EXPECT_FALSE(write_binary_xml(*e, out));
  EXPECT_EQ(out.error().code(), Common::FE_INVALID_ARGUMENT);
}

}  // namespace
