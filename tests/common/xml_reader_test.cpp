/*
 * Checks read_xml_document through read_text, which reads a byte string from a MemoryFile and
 * returns the success flag, the error line and column, and the root. Parameterised suites list
 * documents that must read to an exact dump of the tree, covering whitespace handling, references,
 * UTF-8 and characters beyond U+FFFF, and documents that must fail at an exact line and column.
 * Separate tests cover the nesting limit, stream errors, entity decoding, large input and the
 * partial tree left after a failure.
 */
#include <gtest/gtest.h>

#include "common/memory_file.h"
#include "common/xml_element.h"
#include "xml_test_util.h"

using xml_test::dump;
using xml_test::read_text;

namespace {

// what names the case in failure messages, input holds the raw document bytes and tree the
// expected dump.
struct GoodCase {
  const char* what;
  std::string input;
  std::string tree;
};

class ReadsAs : public testing::TestWithParam<GoodCase> {};

TEST_P(ReadsAs, Tree) {
  const auto& c = GetParam();
  auto r = read_text(c.input);
  // On failure the message carries the position the reader reported, which locates the rejected
  // byte.
  ASSERT_TRUE(r.ok) << c.what << ": line " << r.line << " column " << r.column;
  ASSERT_NE(r.root, nullptr);
  EXPECT_EQ(dump(*r.root), c.tree) << c.what;
}

// Whitespace runs in text collapse to one space and are dropped at element edges; a
// whitespace-only run between two siblings leaves one space, while the runs at the parent's edges
// vanish. Comments and processing instructions are skipped without ending a pending space, while
// CDATA is kept as written, so "x " followed by CDATA " y " gives "x  y ". Attribute values are
// collapsed and trimmed the same way, but a space written as &#32; is kept.
INSTANTIATE_TEST_SUITE_P(
    Whitespace, ReadsAs,
    testing::Values(
        GoodCase{"runs inside text collapse, edges drop", "<a>  x   y  </a>", "a{'x y'}"},
        GoodCase{"referenced space is kept", "<a>&#32;x</a>", "a{' x'}"},
        GoodCase{"line breaks and tabs around a word", "<a>\n\t\tword\n\t</a>", "a{'word'}"},
        GoodCase{"spaces, line break and space between words", "<a>one  \n two</a>", "a{'one two'}"},
        GoodCase{"between siblings one space", "<r>\n\t<a/>\n\t<b/>\n</r>", "r{'' a{''} ' ' b{''} ''}"},
        GoodCase{"text around a child", "<r>x <b/> y</r>", "r{'x ' b{''} ' y'}"},
        GoodCase{"comment does not end the dropping", "<r>\n<!-- c -->\n x</r>", "r{'x'}"},
        GoodCase{"comment does not end a pending space", "<r>x <!-- c --> y</r>", "r{'x y'}"},
        GoodCase{"instruction does not end a pending space", "<r>x <?pi?> y</r>", "r{'x y'}"},
        GoodCase{"pending space before CDATA", "<r>x <![CDATA[ y ]]></r>", "r{'x  y '}"},
        GoodCase{"attribute value normalised", "<a v=\"  p \t q  \"/>", "a v='p q'{''}"},
        GoodCase{"referenced space in attribute", "<a v='&#32;p'/>", "a v=' p'{''}"},
        GoodCase{"attributes in byte-wise order of their names", "<a w='1' B='2' a='3'/>", "a B='2' a='3' w='1'{''}"},
        GoodCase{"attributes stay with their own tag", "<r p='1' q='2'><c/><d q='3'/></r>",
                 "r p='1' q='2'{'' c{''} '' d q='3'{''} ''}"},
        GoodCase{"space around the equals sign", "<a v = \"1\" w\n=\n'2' ></a >", "a v='1' w='2'{''}"}));

// CDATA loses carriage returns but keeps line feeds and tabs; a byte-order mark, the XML
// declaration and comments or instructions after the root are skipped; "--" inside a comment is
// accepted; text may hold "]]&gt;" and a plain ">", and adjacent CDATA sections join, so "]]>" can
// be split across two of them.
INSTANTIATE_TEST_SUITE_P(
    Lexical, ReadsAs,
    testing::Values(
        GoodCase{"highest references", "<a>&#65533;&#xD7FF;&#xe000;</a>", "a{'\xEF\xBF\xBD\xED\x9F\xBF\xEE\x80\x80'}"},
        GoodCase{"two- and three-byte UTF-8", "<a>\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD</a>", "a{'\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD'}"},
        GoodCase{"CDATA drops CR, keeps LF and TAB", "<a><![CDATA[l1\r\n\tl2]]></a>", "a{'l1\n\tl2'}"},
        GoodCase{"other quote inside a value", "<a v='say \"hi\"' w=\"it's\"/>", "a v='say \"hi\"' w='it's'{''}"},
        GoodCase{"byte-order mark and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<a>x</a>",
                 "a{'x'}"},
        GoodCase{"comment after the root", "<a>x</a>\r\n<!-- done -->\r\n<?end?>\n", "a{'x'}"},
        GoodCase{"double dash inside a comment", "<a><!-- a -- b --></a>", "a{''}"},
        GoodCase{"names", "<_a:b.c-1 x.y-z:w='1'/>", "_a:b.c-1 x.y-z:w='1'{''}"},
        GoodCase{"greater-than in text", "<a>]]&gt;></a>", "a{']]>>'}"},
        GoodCase{"adjacent CDATA sections join", "<a><![CDATA[l1\r\n]]]]><![CDATA[>]]></a>", "a{'l1\n]]>'}"}));

// Characters beyond U+FFFF: one four-byte sequence, a reference, and the
// form earlier writers stored (each half of the pair as three bytes), which
// reads as the same pair. The tree's dump writes the pair as four bytes.
INSTANTIATE_TEST_SUITE_P(
    BeyondBmp, ReadsAs,
    testing::Values(
        GoodCase{"four-byte UTF-8", "<a>x\xF0\x9F\x98\x80y</a>", "a{'x\xF0\x9F\x98\x80y'}"},
        GoodCase{"lowest and highest four-byte characters", "<a>\xF0\x90\x80\x80\xF4\x8F\xBF\xBF</a>",
                 "a{'\xF0\x90\x80\x80\xF4\x8F\xBF\xBF'}"},
        GoodCase{"references", "<a>&#x1F600;&#128512;</a>", "a{'\xF0\x9F\x98\x80\xF0\x9F\x98\x80'}"},
        GoodCase{"earlier writers' pair in text", "<a>x\xED\xA0\xBD\xED\xB8\x80y</a>", "a{'x\xF0\x9F\x98\x80y'}"},
        GoodCase{"earlier writers' pair in CDATA", "<a><![CDATA[\xED\xA0\xBD\xED\xB8\x80\n]]></a>",
                 "a{'\xF0\x9F\x98\x80\n'}"},
        GoodCase{"earlier writers' pair in an attribute", "<a v='\xED\xA0\xBD\xED\xB8\x80'/>",
                 "a v='\xF0\x9F\x98\x80'{''}"}));

// The five predefined entities and both decimal and hexadecimal references decode; hex digits may
// be lower case, as "&#x4a;" giving "J" shows.
TEST(ReadXml, EntitiesAndReferences) {
  auto r = read_text("<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x4a;</a>");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.root->text(), u"<>&'\"ABJ");
}

// line and column are where the reader must report the error, both counted from 1.
struct BadCase {
  const char* what;
  std::string input;
  int line;
  int column;
};

class FailsAt : public testing::TestWithParam<BadCase> {};

TEST_P(FailsAt, Position) {
  const auto& c = GetParam();
  auto r = read_text(c.input);
  EXPECT_FALSE(r.ok) << c.what;
  EXPECT_EQ(r.line, c.line) << c.what;
  EXPECT_EQ(r.column, c.column) << c.what;
}

// Columns count bytes from 1 on each line, a tab moves to the next stop at 1, 9, 17 and so on, and
// a byte-order mark takes no column. Most errors point at the first byte of the offending tag,
// attribute, reference or section; when input runs out inside an open element, as in "<a><b></b>",
// the position is one past the last byte, column 11. A repeated attribute points at its second
// occurrence, column 10 in "<a x='1' x='2'/>".
INSTANTIATE_TEST_SUITE_P(
    Structure, FailsAt,
    testing::Values(BadCase{"empty stream", "", 1, 1}, BadCase{"only whitespace", "  \n ", 2, 2},
                    BadCase{"text before the root", "x<a/>", 1, 1},
                    BadCase{"end tag first", "</a>", 1, 1},
                    BadCase{"document type declaration", "<!DOCTYPE a>\n<a/>", 1, 1},
                    BadCase{"repeated attribute", "<a x='1' x='2'/>", 1, 10},
                    BadCase{"repeated attribute after another", "<a x='1' y='2' x='3'/>", 1, 16},
                    BadCase{"attribute without equals sign", "<a x/>", 1, 5},
                    BadCase{"attribute value without quote", "<a x=1/>", 1, 6},
                    BadCase{"end tag with another name", "<a></b>", 1, 4},
                    BadCase{"end tag with a longer name", "<a></ab>", 1, 4},
                    BadCase{"end tag without >", "<a></a", 1, 4},
                    BadCase{"unclosed element", "<a><b></b>", 1, 11},
                    BadCase{"text after the root", "<a/>\n  x", 2, 3},
                    BadCase{"second root", "<a/><b/>", 1, 5},
                    BadCase{"item on the third line after two tabs", "<r>\n<a>\n\t\t</b>", 3, 17},
                    BadCase{"tab after text moves to the next multiple of eight", "<a>\n ab\t&bad;</a>", 2, 9},
                    BadCase{"byte-order mark is not counted", "\xEF\xBB\xBF<a>&x;</a>", 1, 4},
                    BadCase{"unterminated comment", "<a>\n<!-- x", 2, 1},
                    BadCase{"control byte in a comment", "<a><!-- \x01 --></a>", 1, 4},
                    BadCase{"unterminated instruction", "<?xml", 1, 1},
                    BadCase{"lone <", "<a>< b</a>", 1, 4}));

// References must name an allowed character: surrogates, U+FFFE and values above U+10FFFF are
// refused, as are overflowing numbers, missing digits, a missing ";" and an upper-case "X". UTF-8
// must be shortest-form and complete; an encoded surrogate is accepted only as a high half
// directly followed by a low half. Bad bytes in text or attribute values are reported at their own
// first byte and references at their "&", while a bad byte in CDATA is reported at the start of
// the section.
INSTANTIATE_TEST_SUITE_P(
    Lexical, FailsAt,
    testing::Values(BadCase{"unknown entity", "<a>&foo;</a>", 1, 4}, BadCase{"entity without ;", "<a>&lt</a>", 1, 4},
                    BadCase{"reference 0xD800", "<a>&#xD800;</a>", 1, 4},
                    BadCase{"reference 0xDFFF", "<a>&#57343;</a>", 1, 4},
                    BadCase{"reference 65534", "<a>&#65534;</a>", 1, 4},
                    BadCase{"reference beyond U+10FFFF", "<a>&#x110000;</a>", 1, 4},
                    BadCase{"huge reference", "<a>&#99999999999999999999;</a>", 1, 4},
                    BadCase{"reference without digits", "<a>&#;</a>", 1, 4},
                    BadCase{"hex reference without digits", "<a>&#x;</a>", 1, 4},
                    BadCase{"reference without ;", "<a>&#65 </a>", 1, 4},
                    BadCase{"upper-case X", "<a>&#X41;</a>", 1, 4},
                    BadCase{"overlong four-byte form", "<a>\xF0\x8F\xBF\xBF</a>", 1, 4},
                    BadCase{"four-byte form beyond U+10FFFF", "<a>\xF4\x90\x80\x80</a>", 1, 4},
                    BadCase{"four-byte form cut short", "<a>x\xF0\x9F\x98</a>", 1, 5},
                    BadCase{"truncated sequence at the run's end", "<a>x\xC3</a>", 1, 5},
                    BadCase{"stray continuation byte", "<a>xy\x80</a>", 1, 6},
                    BadCase{"overlong two-byte form", "<a>\xC0\x80</a>", 1, 4},
                    BadCase{"overlong three-byte form", "<a>\xE0\x9F\xBF</a>", 1, 4},
                    BadCase{"encoded surrogate", "<a>\xED\xA0\x80</a>", 1, 4},
                    BadCase{"encoded low surrogate first", "<a>\xED\xB8\x80\xED\xA0\xBD</a>", 1, 4},
                    BadCase{"encoded high surrogate twice", "<a>\xED\xA0\xBD\xED\xA0\xBD</a>", 1, 4},
                    BadCase{"encoded high surrogate at the end", "<a>x\xED\xA0\xBD</a>", 1, 5},
                    BadCase{"U+FFFE", "<a>\xEF\xBF\xBE</a>", 1, 4},
                    BadCase{"U+FFFF in an attribute", "<a v='\xEF\xBF\xBF'/>", 1, 7},
                    BadCase{"control byte in text", "<a>x\x01</a>", 1, 5},
                    BadCase{"NUL byte inside", std::string("<a>x\0y</a>", 10), 1, 5},
                    BadCase{"< inside an attribute value", "<a v='<'/>", 1, 7},
                    BadCase{"control byte in CDATA", "<a><![CDATA[x\x01]]></a>", 1, 4},
                    BadCase{"unterminated CDATA", "<a><![CDATA[x", 1, 4},
                    BadCase{"unterminated attribute value", "<a v='x", 1, 8}));

// The string includes the NUL as its fifth byte, which is where the error must be reported.
TEST(ReadXml, NulByteAfterTheRootIsAnError) {
  // A NUL byte the stream delivers is a byte like any other, not the end.
  auto r = read_text(std::string("<a/>\0", 5));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.column, 5);
}

// Exactly XML_MAX_DEPTH nested elements, the root included, are accepted; the loop walks the
// single-child chain from the root to measure the depth.
TEST(ReadXml, NestingUpToTheLimitIsRead) {
  std::string doc;
  for (size_t i = 0; i < Common::XML_MAX_DEPTH; ++i) doc += "<d>";
  for (size_t i = 0; i < Common::XML_MAX_DEPTH; ++i) doc += "</d>";
  auto r = read_text(doc);
  ASSERT_TRUE(r.ok);
  size_t depth = 1;
  for (auto* e = r.root.get(); e->child_count() == 1; e = e->child(0)) ++depth;
  EXPECT_EQ(depth, Common::XML_MAX_DEPTH);
}

// Each "<d>" takes three columns, so the extra "<d/>" starts at column 3 * XML_MAX_DEPTH + 1,
// which is where the error must be reported.
TEST(ReadXml, DeeperNestingFailsAtTheFirstTagTooDeep) {
  std::string doc;
  for (size_t i = 0; i < Common::XML_MAX_DEPTH; ++i) doc += "<d>";
  doc += "<d/>";
  auto r = read_text(doc);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.line, 1);
  EXPECT_EQ(r.column, static_cast<int>(3 * Common::XML_MAX_DEPTH + 1));
  // A hostile depth fails the same way without using the stack.
  std::string hostile;
  for (int i = 0; i < 1000000; ++i) hostile += "<d>";
  EXPECT_FALSE(read_text(hostile).ok);
}

// BrokenInFile hands over all eight bytes and then reports a read error instead of an end; the
// read fails at column 9, one past the last byte, even though the root had closed.
TEST(ReadXml, StreamErrorFailsEvenAfterACompleteRoot) {
  xml_test::BrokenInFile in("<a>x</a>");
  // The structured binding follows XmlReadResult's member order: root, ok, line, column.
  auto [root, ok, line, column] = Common::read_xml_document(in);
  EXPECT_FALSE(ok);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(column, 9);
}

TEST(ReadXml, PreviousTreeIsDestroyedFirst) {
  std::unique_ptr<Common::XmlElement> root = Common::XmlElement::create("old");
  Common::MemoryFile in(std::string("junk"));
  Common::XmlReadResult read = Common::read_xml_document(in);
  EXPECT_FALSE(read.ok);
  // The result takes the old tree's place: from text that holds no element
  // nothing is left of either.
  root = std::move(read.root);
  EXPECT_EQ(root, nullptr);
}

// The tree is kept as built up to the bad reference: a with its attribute and text, b with empty
// text, and the segments after b and in r present though never filled.
TEST(ReadXml, FailureLeavesThePartialTree) {
  auto r = read_text("<r><a x='1'>t</a><b>&bad;</b></r>");
  EXPECT_FALSE(r.ok);
  ASSERT_NE(r.root, nullptr);
  EXPECT_EQ(dump(*r.root), "r{'' a x='1'{'t'} '' b{''} ''}");
}

// 200 children, each holding a 5000-byte word, a space and a two-byte UTF-8 character, with a line
// break between siblings; the reader must keep every long run whole, decode the character to
// U+00E9 and keep each attribute readable.
TEST(ReadXml, LargeTextRunsAndManyElements) {
  std::string doc = "<r>";
  std::string word(5000, 'w');
  for (int i = 0; i < 200; ++i) doc += "<e i='" + std::to_string(i) + "'>" + word + " \xC3\xA9</e>\n";
  doc += "</r>";
  auto r = read_text(doc);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.root->child_count(), 200u);
  EXPECT_EQ(r.root->child(199)->attribute_unsigned("i", 0), 199u);
  EXPECT_EQ(r.root->child(7)->text(), Common::widen(word) + u" \u00e9");
}

}  // namespace
