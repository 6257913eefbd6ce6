/*
 * Exercises XmlElement trees built in memory: creation, child lookup, insertion and removal,
 * attribute storage and parsing, and the base64 binary content carried as element text. Trees are
 * compared through xml_test::dump, which prints each element as its name and attributes followed
 * by alternating text segments and children, so an element with k children shows k+1 segments.
 * Base64 encoding and decoding are also checked on their own, including which padding and
 * whitespace the decoder accepts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/memory_file.h"
#include "common/ustring.h"
#include "common/xml_element.h"
#include "xml_test_util.h"

using Common::XmlElement;
using xml_test::dump;

namespace {

TEST(XmlElement, CreateGivesOneEmptySegment) {
  // A new element has one empty text segment, no children and no parent; name_is compares the
  // whole name, so a prefix does not match.
  auto e = XmlElement::create("item");
  EXPECT_EQ(dump(*e), "item{''}");
  EXPECT_TRUE(e->name_is("item"));
  EXPECT_FALSE(e->name_is("ite"));
  EXPECT_EQ(e->parent(), nullptr);
}

TEST(XmlElement, FindChildTakesTheFirstByExactName) {
  auto root = XmlElement::create("r");
  root->append_child(XmlElement::create("a"));
  root->append_child(XmlElement::create("b"));
  root->append_child(XmlElement::create("b"));
  // With two children named "b", the lookup returns the one at index 1, the first match; the
  // comparison is case sensitive.
  EXPECT_EQ(root->find_child("b"), root->child(1));
  EXPECT_EQ(root->find_child("B"), nullptr);
  EXPECT_EQ(root->find_child("a")->parent(), root.get());
}

TEST(XmlElement, AttributeReadersAndDefaults) {
  auto e = XmlElement::create("e");
  e->set_attribute("n", u"1");
  e->set_attribute("n", u"2");  // replaces
  e->set_attribute("w", u"\u0141x");
  EXPECT_EQ(e->attribute("n"), u"2");
  EXPECT_EQ(e->attribute("missing", u"def"), u"def");
  EXPECT_EQ(e->attribute_narrow("w"), "\x41x");  // U+0141 cut to its low byte
  EXPECT_EQ(e->attribute_narrow("missing", "d"), "d");
  // add_attribute refuses a name that already exists and leaves its value alone, unlike
  // set_attribute, which replaces it.
  EXPECT_FALSE(e->add_attribute("n", u"3"));
  EXPECT_EQ(e->attribute("n"), u"2");
}

// Names sort by raw byte value, so upper case comes before lower case: "B" (0x42) precedes "a"
// (0x61), and the name whose first byte is 0xC3 ends up last.
TEST(XmlElement, AttributesStayInByteWiseOrderOfTheirNames) {
  auto e = XmlElement::create("e");
  e->set_attribute("w", u"1");
  e->set_attribute("\xC3\xA9", u"2");  // bytes from 0x80 up sort after ASCII
  e->set_attribute("a", u"3");
  e->set_attribute("B", u"4");
  EXPECT_TRUE(e->add_attribute("n", u"5"));
  EXPECT_FALSE(e->add_attribute("a", u"6"));  // in the middle: still refused
  e->set_attribute("w", u"7");                // replaced where it stands
  std::vector<std::pair<std::string, std::u16string>> expected = {
      {"B", u"4"}, {"a", u"3"}, {"n", u"5"}, {"w", u"7"}, {"\xC3\xA9", u"2"}};
  std::vector<std::pair<std::string, std::u16string>> actual;
  for (const auto& [name, value] : e->attributes()) actual.emplace_back(name.view(), value.view());
  EXPECT_EQ(actual, expected);
  EXPECT_TRUE(e->has_attribute("n"));
  EXPECT_FALSE(e->has_attribute("m"));
  // "z" would sort between "w" and the 0xC3 name, so this probes a slot in the order that holds no
  // entry.
  EXPECT_FALSE(e->has_attribute("z"));
}

// Leading spaces and a plus sign are accepted, digits are read up to the first non-digit, and text
// without digits gives 0 rather than the default; "-1" wraps to 4294967295, the same as the
// largest value.
TEST(XmlElement, AttributeUnsignedParsing) {
  struct Case {
    std::u16string value;
    uint32_t expected;
  } cases[] = {
      {u"42", 42}, {u"  +7", 7}, {u"12abc", 12}, {u"abc", 0}, {u"", 0}, {u"4294967295", 4294967295u}, {u"-1", 4294967295u},
  };
  for (const auto& c : cases) {
    auto e = XmlElement::create("e");
    e->set_attribute("v", c.value);
    EXPECT_EQ(e->attribute_unsigned("v", 99), c.expected) << Common::to_utf8(c.value);
  }
  // Only a missing attribute yields the default.
  EXPECT_EQ(XmlElement::create("e")->attribute_unsigned("v", 99), 99u);
}

// The index counts segments: the new child goes right after segment k-1 and a new empty segment is
// inserted at k, so existing text keeps its neighbours. Here k=1 puts a after 't0' and ahead of b;
// an index past the end appends the child with an empty trailing segment.
TEST(XmlElement, InsertChildKeepsOneMoreSegmentThanChildren) {
  auto root = XmlElement::create("r");
  root->set_segment(0, u"t0");
  root->append_child(XmlElement::create("b"));  // k = 1: after t0
  root->set_segment(1, u"t1");
  root->insert_child(XmlElement::create("a"), 1);  // before b, new empty segment at 1
  EXPECT_EQ(dump(*root), "r{'t0' a{''} '' b{''} 't1'}");
  root->insert_child(XmlElement::create("z"), 99);  // beyond the end: appended
  EXPECT_EQ(dump(*root), "r{'t0' a{''} '' b{''} 't1' z{''} ''}");
  // child(2) is z, the appended element, and it gets the root as its parent.
  EXPECT_EQ(root->child(2)->parent(), root.get());
}

// Removing a child merges the two segments around it into one; where both sides meet with a space
// only one is kept, and no space is added when neither has one, so "a" and "b" give "ab". Removing
// an element that is not a child returns nullptr.
TEST(XmlElement, RemoveChildJoinsTheTextAround) {
  struct Case {
    std::u16string before, after, joined;
  } cases[] = {
      {u"a ", u" b", u"a b"}, {u"a", u" b", u"a b"}, {u"a ", u"b", u"a b"}, {u"a", u"b", u"ab"}, {u" ", u" ", u" "},
  };
  for (const auto& c : cases) {
    auto root = XmlElement::create("r");
    root->append_child(XmlElement::create("x"));
    root->set_segment(0, c.before);
    root->set_segment(1, c.after);
    XmlElement* x = root->child(0);
    // The removed element comes back as an owning pointer with its parent cleared.
    auto detached = root->remove_child(x);
    ASSERT_EQ(detached.get(), x);
    EXPECT_EQ(detached->parent(), nullptr);
    EXPECT_EQ(root->child_count(), 0u);
    ASSERT_EQ(root->segment_count(), 1u);
    EXPECT_EQ(root->text(), c.joined) << Common::to_utf8(c.before) << "|" << Common::to_utf8(c.after);
  }
  auto root = XmlElement::create("r");
  auto stranger = XmlElement::create("s");
  EXPECT_EQ(root->remove_child(stranger.get()), nullptr);
}

// A chain 200000 levels deep: destroying the root must free every level without taking one stack
// frame per level.
TEST(XmlElement, DestroyingAVeryDeepTreeDoesNotRecurse) {
  auto root = XmlElement::create("r");
  XmlElement* e = root.get();
  for (int i = 0; i < 200000; ++i) {
    e->append_child(XmlElement::create("d"));
    e = e->child(0);
  }
  root.reset();  // would overflow the stack if destruction recursed
  SUCCEED();
}

// Builds n deterministic, varying bytes, so a dropped, repeated or shifted byte changes the
// round-trip result.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 256);
  return s;
}

TEST(XmlElement, BinaryContentRoundTripsAcrossBlocks) {
  // Sizes sit on either side of 1536, the block size the encoder reads in; 1536 is a multiple of
  // three, so splitting there leaves no padding inside the text and the joined output must equal
  // one encoding of all the bytes. Zero bytes give empty text.
  for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{1535}, size_t{1536}, size_t{1537}, size_t{5000}}) {
    std::string bytes = pattern(size);
    auto e = XmlElement::create("bin");
    Common::MemoryFile in(bytes);
    e->set_binary_content(in);
    EXPECT_EQ(e->text(), Common::base64_encode(bytes.data(), bytes.size())) << size;
    // The encoded text holds no line breaks at any size.
    EXPECT_EQ(e->text().find(u'\n'), std::u16string_view::npos);
    auto out = e->binary_content();
    ASSERT_NE(out, nullptr) << size;
    EXPECT_EQ(out->bytes(), bytes) << size;
  }
}

// A stream that hands out its data in small pieces: encoding stops after the
// first block shorter than 1536 bytes.
class TrickleFile : public Common::i_file {
 public:
  // Every read yields at most 10 bytes of 'x' and never reports an end, so only the short-block
  // rule can stop the encoding.
  void read(void* buffer, uint32_t n, uint32_t& count) override {
    count = std::min<uint32_t>(n, 10);
    std::memset(buffer, 'x', count);
  }
};

TEST(XmlElement, SetBinaryContentStopsAfterAShortBlock) {
  auto e = XmlElement::create("bin");
  TrickleFile in;
  e->set_binary_content(in);
  // Only the first 10-byte read is encoded, even though the stream would keep supplying data.
  EXPECT_EQ(e->text(), Common::base64_encode("xxxxxxxxxx", 10));
}

TEST(Base64, KnownEncodings) {
  EXPECT_EQ(Common::base64_encode("", 0), u"");
  EXPECT_EQ(Common::base64_encode("f", 1), u"Zg==");
  EXPECT_EQ(Common::base64_encode("fo", 2), u"Zm8=");
  EXPECT_EQ(Common::base64_encode("foo", 3), u"Zm9v");
  EXPECT_EQ(Common::base64_encode("\xFB\xFF", 2), u"+/8=");
}

// Whitespace (space, CR, LF, tab) may appear anywhere and is skipped; every other character must
// be in the alphabet, the final group must be complete, padding may only close it with the right
// count, and nothing may follow it. A rejected text yields no value rather than partial bytes.
TEST(Base64, Validity) {
  struct Case {
    std::u16string text;
    bool valid;
    std::string bytes;
  } cases[] = {
      {u"", true, ""},
      {u"Zm9v", true, "foo"},
      {u"Zm\r\n9v\tYmFy", true, "foobar"},
      {u" Zg== ", true, "f"},
      {u"Zm8=", true, "fo"},
      {u"Zg=", false, ""},        // a single "=" where two are needed
      {u"Zg", false, ""},         // final incomplete group
      {u"Z===", false, ""},       // padding after one character
      {u"====", false, ""},
      {u"Zg==Zg==", false, ""},   // data after the padding
      {u"Zm8==", false, ""},      // one "=" too many
      {u"Zm9v!", false, ""},      // outside the alphabet
      {u"Zm9\u00e9", false, ""},  // above 127
      {u"Zm9\uff56", false, ""},
  };
  for (const auto& c : cases) {
    std::optional<std::string> out = Common::base64_decode(c.text);
    EXPECT_EQ(out.has_value(), c.valid) << Common::to_utf8(c.text);
    if (c.valid) {
      EXPECT_EQ(out, c.bytes) << Common::to_utf8(c.text);
    }
  }
}

// Invalid text gives nullptr; whitespace between data and padding, as in "Zg\n==", is skipped, so
// that text decodes to "f".
TEST(XmlElement, BinaryContentOfInvalidTextIsNothing) {
  auto e = XmlElement::create("bin");
  e->set_text(u"Zg=");
  EXPECT_EQ(e->binary_content(), nullptr);
  e->set_text(u"Zg\n==");
  ASSERT_NE(e->binary_content(), nullptr);
  EXPECT_EQ(e->binary_content()->bytes(), "f");
}

}  // namespace
