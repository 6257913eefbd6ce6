// Read documents keep their elements and strings in one arena; these tests
// take such trees apart, move their parts between trees and change them,
// and check that every part stays whole after the rest is gone (the
// sanitizer build turns any use of freed arena memory into a failure).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/xml_arena.h"

#include "common/xml_element.h"
#include "xml_test_util.h"

using Common::XmlElement;
using xml_test::dump;

namespace {

const char* kDocument =
    "<r a=\"a value longer than a short string\">"
    "<k n=\"first key name, also long\">text of k<v t=\"x\">inner text here</v>tail after v</k>"
    "<m/>closing text of r</r>";

// A document read from its text form, or from its binary form; null when
// either read fails.
std::unique_ptr<XmlElement> read_as(bool binary, const std::string& document = kDocument) {
  auto r = xml_test::read_text(document);
  EXPECT_TRUE(r.ok);
  if (!r.ok) return nullptr;
  if (!binary) return std::move(r.root);
  auto back = xml_test::read_text(xml_test::write_text(r.root.get(), Common::XML_BINARY));
  EXPECT_TRUE(back.ok);
  if (!back.ok) return nullptr;
  return std::move(back.root);
}

class ReadTree : public ::testing::TestWithParam<bool> {};

TEST_P(ReadTree, DetachedElementOutlivesItsDocument) {
  auto root = read_as(GetParam());
  ASSERT_TRUE(root);
  auto k = root->remove_child(root->child(0));
  ASSERT_TRUE(k);
  root.reset();
  EXPECT_EQ(k->parent(), nullptr);
  EXPECT_EQ(dump(*k), "k n='first key name, also long'{'text of k' v t='x'{'inner text here'} 'tail after v'}");
  // A grandchild detached from the detached part outlives it too.
  auto v = k->remove_child(k->child(0));
  k.reset();
  EXPECT_EQ(dump(*v), "v t='x'{'inner text here'}");
}

TEST_P(ReadTree, PartsMoveBetweenDocuments) {
  auto a = read_as(GetParam());
  auto b = read_as(GetParam());
  ASSERT_TRUE(a && b);
  b->insert_child(a->remove_child(a->child(0)), 1);
  a.reset();
  EXPECT_EQ(dump(*b),
            "r a='a value longer than a short string'{'' "
            "k n='first key name, also long'{'text of k' v t='x'{'inner text here'} 'tail after v'} '' "
            "k n='first key name, also long'{'text of k' v t='x'{'inner text here'} 'tail after v'} '' "
            "m{''} 'closing text of r'}");
  // Into a heap element and back out of the document it came from.
  auto holder = XmlElement::create("holder");
  holder->append_child(b->remove_child(b->child(0)));
  b.reset();
  EXPECT_EQ(dump(*holder),
            "holder{'' k n='first key name, also long'{'text of k' v t='x'{'inner text here'} 'tail after v'} ''}");
}

TEST_P(ReadTree, ArenaPartBelowAHeapElementInsideItsOwnDocument) {
  // r -> k -> heap -> v, where k and v lie in the same arena: v keeps the
  // arena alive once it is under the heap element, and destroying r takes
  // all of it apart.
  for (bool detach_heap_first : {false, true}) {
    auto root = read_as(GetParam());
    ASSERT_TRUE(root);
    XmlElement* k = root->child(0);
    auto heap = XmlElement::create("heap");
    heap->append_child(k->remove_child(k->child(0)));
    k->append_child(std::move(heap));
    EXPECT_EQ(dump(*k),
              "k n='first key name, also long'{'text of ktail after v' heap{'' v t='x'{'inner text here'} ''} ''}");
    std::unique_ptr<XmlElement> kept;
    if (detach_heap_first) kept = k->remove_child(k->child(0));
    root.reset();
    if (kept) {
      EXPECT_EQ(dump(*kept), "heap{'' v t='x'{'inner text here'} ''}");
    }
  }
}

TEST_P(ReadTree, InsertedPartsGoWithTheDocument) {
  // A document nobody changed is freed in one go; one that received heap
  // elements or parts of another document must take those apart too
  // (LeakSanitizer reports whatever is left behind).
  auto a = read_as(GetParam());
  auto b = read_as(GetParam());
  ASSERT_TRUE(a && b);
  a->child(0)->append_child(XmlElement::create("heap"));
  a->child(0)->child(1)->set_attribute("kind", u"made on the heap after reading");
  a->append_child(b->remove_child(b->child(1)));
  b.reset();
  EXPECT_EQ(dump(*a->child(0)->child(1)), "heap kind='made on the heap after reading'{''}");
  EXPECT_EQ(dump(*a->child(2)), "m{''}");
  a.reset();
}

TEST_P(ReadTree, ChangesAfterReadingKeepTheRest) {
  auto root = read_as(GetParam());
  ASSERT_TRUE(root);
  XmlElement* k = root->child(0);
  // Replacing a value many times must neither disturb its neighbours nor
  // keep the old values (LeakSanitizer would report them).
  for (int i = 0; i < 1000; ++i) k->set_attribute("n", std::u16string(static_cast<size_t>(i % 50), u'x') + u"!");
  k->set_attribute("b", u"before n");
  k->set_attribute("z", u"after n");
  k->set_segment(1, u"new tail");
  k->set_text(u"");
  EXPECT_TRUE(k->add_attribute("c", u"added"));
  k->append_child(XmlElement::create("w"));
  k->child(1)->set_text(u"heap text");
  EXPECT_EQ(dump(*k), "k b='before n' c='added' n='" + std::string(49, 'x') +
                          "!' z='after n'{'' v t='x'{'inner text here'} 'new tail' w{'heap text'} ''}");
  EXPECT_EQ(root->attribute("a"), u"a value longer than a short string");
  EXPECT_EQ(root->segment(2), u"closing text of r");
}

INSTANTIATE_TEST_SUITE_P(TextAndBinary, ReadTree, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Binary" : "Text"; });

// Decoders write texts straight into room lent by the arena; only a text
// that starts the room lent last is taken over, anything else is copied, and
// nothing written later may overwrite what was taken.
TEST(TextRoom, OnlyTheLastLoanIsTakenOver) {
  auto root = XmlElement::create_document("r");
  auto fill = [](char16_t* room, std::u16string_view text) {
    text.copy(room, text.size());
    return std::u16string_view(room, text.size());
  };
  char16_t* room = root->text_room(16);
  ASSERT_NE(room, nullptr);
  root->fill_last_segment(fill(room, u"segment"));
  EXPECT_EQ(root->text().data(), room);  // kept where it was decoded
  // The loan is over: the same characters again are copied, not shared
  // with a room that later allocations reuse.
  EXPECT_TRUE(root->add_attribute("a", root->text().substr(0, 3)));
  EXPECT_NE(root->attributes()[0].value.view().data(), room);

  // A loan interrupted by another allocation is copied.
  char16_t* second = root->text_room(8);
  std::u16string_view written = fill(second, u"second");
  XmlElement* child = root->append_new_child("c");
  child->fill_last_segment(written);
  EXPECT_NE(child->text().data(), second);
  // A view into the middle of the room is copied too.
  char16_t* third = root->text_room(8);
  std::u16string_view middle = fill(third, u"xxmiddle").substr(2);
  EXPECT_TRUE(child->add_attribute("m", middle));
  EXPECT_NE(child->attributes()[0].value.view().data(), middle.data());
  for (int i = 0; i < 100; ++i) root->append_new_child("filler")->fill_last_segment(u"overwrite what is free");
  EXPECT_EQ(root->text(), u"segment");
  EXPECT_EQ(root->attribute("a"), u"seg");
  EXPECT_EQ(child->text(), u"second");
  EXPECT_EQ(child->attribute("m"), u"middle");

  // Elements made on the heap have no arena to lend from.
  EXPECT_EQ(XmlElement::create("h")->text_room(4), nullptr);
}

TEST_P(ReadTree, ManyDistinctNamesKeepTheirOwnSpelling) {
  // A document keeps each name once among the names met lately; far more
  // distinct names than it remembers, met in turn, must still come out
  // exactly as written.
  std::string doc = "<r>";
  for (int i = 0; i < 300; ++i) {
    std::string n = "n" + std::to_string(i * 7 % 300);
    doc += "<" + n + " " + n + "a=\"" + std::to_string(i) + "\" b=\"\"/>";
  }
  doc += "</r>";
  std::unique_ptr<XmlElement> root = read_as(GetParam(), doc);
  ASSERT_TRUE(root);
  ASSERT_EQ(root->child_count(), 300u);
  for (int i = 0; i < 300; ++i) {
    std::string n = "n" + std::to_string(i * 7 % 300);
    const XmlElement* e = root->child(static_cast<size_t>(i));
    EXPECT_EQ(e->name(), n);
    ASSERT_EQ(e->attributes().size(), 2u);
    EXPECT_EQ(e->attributes()[0].name.view(), "b");
    EXPECT_EQ(e->attributes()[1].name.view(), n + "a");
    EXPECT_EQ(e->attribute_narrow(n + "a"), std::to_string(i));
  }
}

TEST_P(ReadTree, NamesDifferingInOneByteStayApart) {
  // Names of one length with the same first and last byte meet the same
  // remembered name; each must still be told from it by the byte that
  // differs, wherever it lies.
  std::string doc = "<r>";
  std::vector<std::string> names;
  for (size_t length = 2; length <= 24; ++length) {
    for (size_t at = 0; at < length; ++at) {
      std::string plain(length, 'a'), changed(length, 'a');
      changed[at] = 'b';
      for (const std::string& n : {plain, changed}) {
        names.push_back(n);
        doc += "<" + n + " " + n + "=\"v\"/>";
      }
    }
  }
  doc += "</r>";
  std::unique_ptr<XmlElement> root = read_as(GetParam(), doc);
  ASSERT_TRUE(root);
  ASSERT_EQ(root->child_count(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const XmlElement* e = root->child(i);
    EXPECT_EQ(e->name(), names[i]) << i;
    ASSERT_EQ(e->attributes().size(), 1u);
    EXPECT_EQ(e->attributes()[0].name.view(), names[i]) << i;
  }
}

TEST(XmlStrings, ShortAndLongTextsSurviveTablesMoving) {
  // Short names and texts are kept inside the tables themselves; inserting
  // in front of them moves them, which must not change what they read.
  for (bool read : {false, true}) {
    auto e = read ? xml_test::read_text("<e/>").root : XmlElement::create("e");
    ASSERT_TRUE(e);
    std::vector<std::pair<std::string, std::u16string>> expected;
    for (int length = 10; length >= 0; --length) {  // each name sorts first
      std::string name(static_cast<size_t>(length) + 1, static_cast<char>('p' + length));
      std::u16string value(static_cast<size_t>(length), static_cast<char16_t>(u'0' + length));
      if (read) {
        EXPECT_TRUE(e->add_attribute(name, value));
      } else {
        e->set_attribute(name, value);
      }
      expected.insert(expected.begin(), {name, value});
      e->insert_child(XmlElement::create("c"), 1);
      e->set_segment(1, value);
    }
    std::vector<std::pair<std::string, std::u16string>> actual;
    for (const auto& [name, value] : e->attributes()) actual.emplace_back(name.view(), value.view());
    EXPECT_EQ(actual, expected) << read;
    for (size_t i = 1; i < e->segment_count(); ++i) EXPECT_EQ(e->segment(i), expected[i - 1].second) << i;
  }
}

TEST(ReadTreeText, LargerThanAnArenaBlock) {
  // Bigger than the largest block the arena makes on its own.
  std::string big(5 * 1024 * 1024, 'q');
  auto r = xml_test::read_text("<r><a>" + big + "</a><b x=\"" + big + "\"/>end</r>");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.root->child(0)->text().size(), big.size());
  EXPECT_EQ(r.root->child(1)->attribute("x").size(), big.size());
  EXPECT_EQ(r.root->segment(2), u"end");
}

// A document whose tree needs many of the arena's largest blocks: `texts`
// elements with a text of 1.5 M characters each, each character `fill`
// plus the element's number, so that a tree built on memory of an earlier
// one shows any stale character.
std::string large_document(int texts, char fill) {
  std::string doc = "<r>";
  for (int i = 0; i < texts; ++i) {
    doc += "<t n=\"" + std::to_string(i) + "\">";
    doc.append(1536 * 1024, static_cast<char>(fill + i % 8));
    doc += "</t>";
  }
  return doc + "</r>";
}

void expect_large_tree(const XmlElement& root, int texts, char fill) {
  ASSERT_EQ(root.child_count(), static_cast<size_t>(texts));
  for (int i = 0; i < texts; ++i) {
    std::u16string_view text = root.child(static_cast<size_t>(i))->text();
    ASSERT_EQ(text.size(), 1536u * 1024) << i;
    char16_t expected = static_cast<char16_t>(fill + i % 8);
    EXPECT_EQ(text.find_first_not_of(expected), std::u16string_view::npos) << i;
  }
}

TEST(LargeDocuments, FreedBlocksAreKeptWithinTheBoundAndReusedClean) {
  // Two documents alive at once need more large blocks than the process
  // keeps after they are gone; documents read afterwards on kept blocks
  // must read exactly their own text.
  {
    auto a = xml_test::read_text(large_document(12, 'a'));
    auto b = xml_test::read_text(large_document(12, 'k'));
    ASSERT_TRUE(a.ok && b.ok);
    expect_large_tree(*a.root, 12, 'a');
    expect_large_tree(*b.root, 12, 'k');
  }
  size_t kept = Common::XmlArena::kept_block_bytes();
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, Common::XmlArena::kKeptBlockBytes);
  for (bool binary : {false, true}) {
    auto text = xml_test::read_text(large_document(10, 'A'));
    ASSERT_TRUE(text.ok);
    std::unique_ptr<XmlElement> root = std::move(text.root);
    if (binary) {
      std::string bytes = xml_test::write_text(root.get(), Common::XML_BINARY);
      root.reset();  // its blocks go back before the binary read takes them
      auto back = xml_test::read_text(bytes);
      ASSERT_TRUE(back.ok);
      root = std::move(back.root);
    }
    EXPECT_LT(Common::XmlArena::kept_block_bytes(), kept) << "a large read takes kept blocks";
    expect_large_tree(*root, 10, 'A');
  }
  EXPECT_LE(Common::XmlArena::kept_block_bytes(), Common::XmlArena::kKeptBlockBytes);
}

TEST(LargeDocuments, ReadAndFreedOnSeveralThreadsAtOnce) {
  // The kept blocks are shared by the whole process.
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([t] {
      char fill = static_cast<char>('a' + 8 * t);
      std::string doc = large_document(4, fill);
      for (int round = 0; round < 3; ++round) {
        auto r = xml_test::read_text(doc);
        ASSERT_TRUE(r.ok);
        expect_large_tree(*r.root, 4, fill);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

#if defined(__SANITIZE_ADDRESS__)
TEST(LargeDocumentsDeathTest, KeptBlocksStayOutOfBoundsForTheSanitizer) {
  // Kept blocks remain mapped; the sanitizer build must still see a text
  // read after its document is gone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto r = xml_test::read_text(large_document(3, 'a'));
        const char16_t* text = r.root->child(2)->text().data();
        r.root.reset();
        std::printf("%d\n", static_cast<int>(text[10]));
      },
      "use-after-poison|use-after-free");
}
#endif

}  // namespace
