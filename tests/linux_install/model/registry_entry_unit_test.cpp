// Reading, copying and writing out registry entries, and the placeholder
// rule; nothing here touches the registry.
#include <gtest/gtest.h>

#include "common/xml_element.h"
#include "base/errors.h"
#include "linux_install/model/registry_entry.h"

namespace {

// Builds a "reg-value" element with one child per pair, in the order given, each child holding the
// pair's text. Repeated names give repeated children, and the read test below depends on that.
std::unique_ptr<Common::XmlElement> element(std::initializer_list<std::pair<const char*, std::u16string>> children) {
  auto e = Common::XmlElement::create("reg-value");
  for (const auto& [name, text] : children) {
    auto child = Common::XmlElement::create(name);
    child->set_text(text);
    e->append_child(std::move(child));
  }
  return e;
}

// The element has six children, and "name" appears twice. The expected name is "second", so a
// later child of the same tag overwrites the earlier text.
TEST(RegistryEntryRead, TakesTheFiveTextsLaterChildrenWinning) {
  auto e = element({{"root", u"LOCAL_MACHINE"},
                    {"key", u"Software\\Norvane\\HarborSuite"},
                    {"name", u"first"},
                    {"value", u"[CommonAppDataFolder]Norvane\\Logs"},
                    {"overwrite", u"1"},
                    {"name", u"second"}});
  // An attribute on the element is not a child, and setting one must not change what is read.
  e->set_attribute("ignored", u"yes");
  RegistryEntry entry = read_registry_entry(*e);
  EXPECT_EQ(entry.root, u"LOCAL_MACHINE");
  EXPECT_EQ(entry.key, u"Software\\Norvane\\HarborSuite");
  EXPECT_EQ(entry.name, u"second");
  EXPECT_EQ(entry.value, u"[CommonAppDataFolder]Norvane\\Logs");
  EXPECT_EQ(entry.overwrite, u"1");
  // copy() must give an entry that compares equal, field by field, to its source.
  EXPECT_EQ(entry.copy(), entry);
}

TEST(RegistryEntryRead, WithoutRootTheRootIsEmpty) {
  // A missing root or overwrite child leaves that field empty instead of raising an error.
  RegistryEntry entry = read_registry_entry(*element({{"key", u"K"}, {"name", u"n"}}));
  EXPECT_EQ(entry.root, u"");
  EXPECT_EQ(entry.overwrite, u"");
}

// Each case pairs an element with the exact message, file tag and number that its InternalError
// must carry. Roots are matched case-sensitively: "local_machine" is refused here, while the read
// test accepts "LOCAL_MACHINE".
TEST(RegistryEntryRead, RejectsUnknownChildrenAndRoots) {
  struct {
    std::unique_ptr<Common::XmlElement> e;
    const char* text;
    int line;
  } cases[] = {
      {element({{"root", u"local_machine"}}), "Internal error at registry_entry:75: Unknown root value: local_machine",
       75},
      {element({{"root", u"CURRENT_USER"}, {"data", u"x"}}), "Internal error at registry_entry:90: Unknown tag name: data",
       90},
  };
  for (auto& c : cases) {
    try {
      read_registry_entry(*c.e);
      // ADD_FAILURE records the case without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const InternalError& error) {
      // Stops this test before the string comparison if the error carries no text.
      ASSERT_NE(error.text(), nullptr);
      EXPECT_STREQ(error.text(), c.text);
      EXPECT_STREQ(error.file, "registry_entry");
      EXPECT_EQ(error.line, c.line);
    }
  }
}

TEST(RegistryEntryXml, WritesTheFiveChildrenInOrderUnsubstituted) {
  // The brace order is root, key, name, value, overwrite. The bracketed placeholder in the value
  // must survive to_xml unchanged.
  RegistryEntry entry{u"CURRENT_USER", u"K\\L", u"n", u"[CommonAppDataFolder]x", u"0"};
  auto xml = entry.to_xml();
  EXPECT_EQ(xml->name(), "reg-value");
  ASSERT_EQ(xml->child_count(), 5u);
  const char* names[] = {"root", "key", "name", "value", "overwrite"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(xml->child(i)->name(), names[i]);
  EXPECT_EQ(xml->child(3)->text(), u"[CommonAppDataFolder]x");
  // Reading the written element back gives an equal entry, so to_xml and read_registry_entry
  // round-trip.
  EXPECT_EQ(read_registry_entry(*xml), entry);
}

// Only the placeholder that sorts first among those present in the text is replaced, and only its
// first occurrence. Backslashes then become slashes. Text with no defined placeholder, as in the
// last two cases, keeps its backslashes.
TEST(Placeholders, FirstOccurringPlaceholderReplacedOnceThenSlashes) {
  Placeholders placeholders;
  placeholders.define("[CommonAppDataFolder]", "/var/lib/");
  placeholders.define("[CommonAppDataFolder]", "/ignored/");  // the first definition stays
  placeholders.define("[B]", "bee");
  struct {
    std::u16string in, out;
  } cases[] = {
      {u"[CommonAppDataFolder]Norvane\\Logs", u"/var/lib/Norvane/Logs"},
      // Only the first occurrence of the placeholder is replaced.
      {u"[CommonAppDataFolder]a\\[CommonAppDataFolder]", u"/var/lib/a/[CommonAppDataFolder]"},
      // "[B]" sorts before "[CommonAppDataFolder]" and wins, alone.
      {u"[CommonAppDataFolder]\\[B]", u"[CommonAppDataFolder]/bee"},
      {u"Software\\Norvane\\HarborSuite", u"Software\\Norvane\\HarborSuite"},
      {u"[Undefined]\\x", u"[Undefined]\\x"},
  };
  // First case: the prefix becomes "/var/lib/" and the one backslash becomes a slash, which gives
  // ".../Logs".
  for (const auto& c : cases) EXPECT_EQ(placeholders.substitute(c.in), c.out);
}

}  // namespace
