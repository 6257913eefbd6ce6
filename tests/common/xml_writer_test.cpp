/*
 * Checks the XML writer byte for byte. Trees are either built with XmlElement or read with
 * read_text, then written through write_text or write_xml_document. The flags XML_INDENT, XML_BOM
 * and XML_NO_DECLARATION choose tab indentation, the leading mark bytes and the declaration line.
 * Every expected line ends in CR LF. Parameterized tables cover text escaping and read-write-read
 * round trips. Single tests cover a null root, a short write into a bounded StringOutFile, and how
 * many writes the output is split into.
 */
#include <gtest/gtest.h>

#include "common/xml_element.h"
#include "xml_test_util.h"

using Common::XML_BOM;
using Common::XML_INDENT;
using Common::XML_NO_DECLARATION;
using Common::XmlElement;
using xml_test::dump;
using xml_test::read_text;
using xml_test::write_text;

namespace {

// The declaration that begins every write made without XML_NO_DECLARATION, placed after the mark
// bytes when XML_BOM is set. Like every line the writer emits, it ends in CR LF.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

// With the default empty text, the element has no content and is written self-closing as "<name
// />".
std::unique_ptr<XmlElement> element(const std::string& name, const std::u16string& text = {}) {
  auto e = XmlElement::create(name);
  e->set_text(text);
  return e;
}

// Under XML_INDENT each child takes its own line, with one tab per depth. A child with no text and
// no children collapses to "<a />".
TEST(WriteXml, RootWithTwoEmptyChildrenIndentedWithMark) {
  auto root = element("root");
  root->append_child(element("a"));
  root->append_child(element("b"));
  EXPECT_EQ(write_text(root.get(), XML_INDENT | XML_BOM),
            "\xEF\xBB\xBF" + kDeclaration + "<root>\r\n\t<a />\r\n\t<b />\r\n</root>\r\n");
}

// Under indentation, text gets a line of its own one tab deeper than its element. The depth-1
// element "c" puts "x" at two tabs.
TEST(WriteXml, SingleTextAtDepthOne) {
  auto root = element("r");
  root->append_child(element("c", u"x"));
  EXPECT_EQ(write_text(root.get(), XML_INDENT | XML_NO_DECLARATION), "<r>\r\n\t<c>\r\n\t\tx\r\n\t</c>\r\n</r>\r\n");
}

// Flag 0 writes the declaration and no mark. XML_BOM puts the three mark bytes first.
// XML_NO_DECLARATION drops only the declaration. Even unindented, the lone element ends with CR
// LF.
TEST(WriteXml, FlagsChooseMarkAndDeclaration) {
  auto e = element("a");
  EXPECT_EQ(write_text(e.get(), 0), kDeclaration + "<a />\r\n");
  EXPECT_EQ(write_text(e.get(), XML_BOM | XML_NO_DECLARATION), "\xEF\xBB\xBF<a />\r\n");
  EXPECT_EQ(write_text(e.get(), XML_NO_DECLARATION), "<a />\r\n");
}

// A null root is not an error: the call returns true and writes zero bytes, even with the mark
// flag set.
TEST(WriteXml, NullRootWritesNothing) {
  xml_test::StringOutFile out;
  EXPECT_TRUE(Common::write_xml_document(nullptr, out, XML_INDENT | XML_BOM));
  EXPECT_EQ(out.bytes, "");
}

// One escaping case: a label printed on failure, the element's UTF-16 text, and the exact bytes
// expected between <e> and </e>.
struct TextCase {
  const char* what;
  std::u16string text;
  std::string written;
};

class WritesText : public testing::TestWithParam<TextCase> {};

// Each case writes element e with no declaration and no indentation, so only the escaped text
// differs between cases.
TEST_P(WritesText, Bytes) {
  const auto& c = GetParam();
  auto e = element("e", c.text);
  EXPECT_EQ(write_text(e.get(), XML_NO_DECLARATION), "<e>" + c.written + "</e>\r\n") << c.what;
}

// A space the reader would otherwise collapse is written as &#32;: at the start, at the end, and
// alternately within a run, so "a   b" keeps a literal space in the middle. Only < and & are
// escaped in text; > is escaped only after "]]". Control units become numeric references. Text
// with a line feed and no carriage return goes out as CDATA, with LF turned into CR LF. A carriage
// return forces references instead.
INSTANTIATE_TEST_SUITE_P(
    Escaping, WritesText,
    testing::Values(TextCase{"space-led text", u" a", "&#32;a"}, TextCase{"two spaces inside", u"a  b", "a &#32;b"},
                    TextCase{"three spaces inside", u"a   b", "a &#32; b"},
                    TextCase{"trailing space", u"a ", "a&#32;"}, TextCase{"only a space", u" ", "&#32;"},
                    TextCase{"markup characters", u"<&>\"'", "&lt;&amp;>\"'"},
                    TextCase{"control units as references", u"a\tb\u0001", "a&#9;b&#1;"},
                    TextCase{"a surrogate pair is one four-byte character", u"\u00e9\u20ac\xD83D\xDE00",
                             "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    TextCase{"line break as CDATA", u"l1\n\tl2", "<![CDATA[l1\r\n\tl2]]>"},
                    // "]]>" would end the section: it is split across two.
                    TextCase{"CDATA end inside splits the section", u"l1\n]]>",
                             "<![CDATA[l1\r\n]]]]><![CDATA[>]]>"},
                    TextCase{"CDATA end in plain text", u"a]]>b", "a]]&gt;b"},
                    TextCase{"a lone > stays", u"a]>b]", "a]>b]"},
                    TextCase{"carriage return prevents CDATA", u"l1\r\nl2", "l1&#13;&#10;l2"}));

// Attributes are written sorted by the byte value of their names. Uppercase "B" therefore comes
// before "a" and "b", whatever the order they were set in. In values, the double quote also
// becomes &quot;, tabs and edge spaces become references, and > is left as it is.
TEST(WriteXml, AttributesInByteOrderEscaped) {
  auto e = element("e");
  e->set_attribute("b", u"2");
  e->set_attribute("B", u"3");
  e->set_attribute("a", u" x\"y<z&w>\t ");
  EXPECT_EQ(write_text(e.get(), XML_NO_DECLARATION),
            "<e B=\"3\" a=\"&#32;x&quot;y&lt;z&amp;w>&#9;&#32;\" b=\"2\" />\r\n");
}

// An element named "!--" is written as a comment. Its attribute and child are dropped, its text is
// padded with one space on each side, and LF becomes CR LF. A three-byte sequence is placed
// between the two dashes, so "--" never occurs inside the comment.
TEST(WriteXml, CommentElement) {
  auto root = element("r");
  root->append_child(element("!--", u"a--b\nc"));
  root->child(0)->set_attribute("ignored", u"1");
  root->child(0)->append_child(element("ignored"));
  EXPECT_EQ(write_text(root.get(), XML_INDENT | XML_NO_DECLARATION),
            "<r>\r\n\t<!-- a-\xE2\x80\x8B-b\r\nc -->\r\n</r>\r\n");
}

// In mixed content, a space that touches a child element is written as a line break: "x " and " y"
// around <b/> become "x\r\n" and "\r\ny". With indentation, each text piece and the child each get
// their own indented line.
TEST(WriteXml, EdgeSpacesTurnIntoLineBreaks) {
  auto r = read_text("<a>x <b/> y</a>");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(write_text(r.root.get(), XML_NO_DECLARATION), "<a>x\r\n<b />\r\ny</a>\r\n");
  EXPECT_EQ(write_text(r.root.get(), XML_INDENT | XML_NO_DECLARATION), "<a>\r\n\tx\r\n\t<b />\r\n\ty\r\n</a>\r\n");
}

// The reader turns the CR LF inside CDATA into a single LF. The writer sees a line feed with no
// carriage return, chooses CDATA again, and writes the CR LF back.
TEST(WriteXml, CdataReadWithCrLfIsWrittenBackWithCrLf) {
  auto r = read_text("<a><![CDATA[one\r\ntwo]]></a>");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.root->text(), u"one\ntwo");
  EXPECT_EQ(write_text(r.root.get(), XML_INDENT | XML_NO_DECLARATION), "<a>\r\n\t<![CDATA[one\r\ntwo]]>\r\n</a>\r\n");
}

// Read, write, read again. Without indentation every tree comes back the
// same. With it, element-only and text-only content comes back the same;
// mixed content gains spaces from the indentation once (the line breaks
// around a child read as spaces), after which the bytes stay the same.
struct RoundTripCase {
  // Source text of the document; it must parse.
  const char* doc;
  // True when text and child elements sit side by side, so an indented write changes the tree
  // once.
  bool mixed;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Each document is written in two passes: indented with the mark, then with flags 0. In each pass
// the written text must parse again, and writing the reparsed tree must reach a fixed point.
TEST_P(RoundTrip, TextKeepsTreeAndBytes) {
  auto first = read_text(GetParam().doc);
  ASSERT_TRUE(first.ok) << first.line << ":" << first.column;
  for (unsigned flags : {XML_INDENT | XML_BOM, 0u}) {
    std::string written = write_text(first.root.get(), flags);
    auto second = read_text(written);
    ASSERT_TRUE(second.ok) << written;
    // Trees are compared only where the comment above promises equality: every unindented write,
    // and indented writes of documents that are not mixed.
    bool same_tree = flags == 0 || !GetParam().mixed;
    if (same_tree) {
      EXPECT_EQ(dump(*second.root), dump(*first.root)) << written;
    }
    std::string again = write_text(second.root.get(), flags);
    auto third = read_text(again);
    ASSERT_TRUE(third.ok) << again;
    // This holds for every case, including mixed ones whose first indented write added spaces.
    EXPECT_EQ(write_text(third.root.get(), flags), again);
    if (same_tree) {
      EXPECT_EQ(again, written);
    }
  }
}

// Cases cover collapsed spaces, explicit &#32;, attribute quoting, CDATA with CR LF,
// control-character references, multi-byte text, already-split CDATA sections, and a document
// already laid out with tabs and CR LF.
INSTANTIATE_TEST_SUITE_P(
    Documents, RoundTrip,
    testing::Values(RoundTripCase{"<a>  x   y  </a>", false}, RoundTripCase{"<a>&#32;x&#32;</a>", false},
                    RoundTripCase{"<r>\n\t<a/>\n\t<b>t</b>\n</r>", false},
                    RoundTripCase{"<r>x <b/> y <c>z</c>w</r>", true},
                    RoundTripCase{"<r>a &#32; &#32;b<c/>&#32;<d/> </r>", true},
                    RoundTripCase{"<a v=' &#32;p  q&#32;' w='&quot;&lt;&amp;'/>", false},
                    RoundTripCase{"<a><![CDATA[l1\r\n l2 ]]></a>", false},
                    RoundTripCase{"<a>&#13;&#10;&#9;&#0;</a>", false},
                    RoundTripCase{"<a>\xC3\xA9\xE2\x82\xAC</a>", false},
                    RoundTripCase{"<a v='\xF0\x9F\x98\x80'>\xF0\x9F\x98\x80<![CDATA[\xF0\x9F\x98\x80\n]]></a>", false},
                    RoundTripCase{"<a><![CDATA[x]]>\n]]]]><![CDATA[>]]]]><![CDATA[>]]></a>", false},
                    RoundTripCase{"<uninstall>\r\n\t<package name=\"p\" />\r\n\t<file path=\"/x y\">text</file>\r\n"
                                  "</uninstall>\r\n",
                                  false}));

// StringOutFile(10) takes only 10 bytes. The writer then returns false, and the stream records
// FE_DISK_FULL while keeping exactly the first 10 bytes.
TEST(WriteXml, ShortWriteMarksTheStreamFull) {
  auto root = element("root");
  root->append_child(element("child", u"text"));
  xml_test::StringOutFile out(10);
  EXPECT_FALSE(Common::write_xml_document(root.get(), out, XML_INDENT | XML_BOM));
  EXPECT_EQ(out.error().code(), Common::FE_DISK_FULL);
  EXPECT_EQ(out.bytes.size(), 10u);
  EXPECT_EQ(dump(*root), "root{'' child{'text'} ''}");  // the tree is untouched
}

// Without indentation there are no line breaks between elements. The output still reaches the file
// in five separate writes, split at element boundaries rather than once at the end.
TEST(WriteXml, LineBufferIsWrittenPerElementStart) {
  auto root = element("r");
  root->append_child(element("a"));
  root->append_child(element("b"));
  xml_test::StringOutFile out;
  EXPECT_TRUE(Common::write_xml_document(root.get(), out, XML_NO_DECLARATION));
  // "<r>", "<a />", "<b />", "</r>" and the final line end.
  EXPECT_EQ(out.writes, 5);
  EXPECT_EQ(out.bytes, "<r><a /><b /></r>\r\n");
}

}  // namespace
