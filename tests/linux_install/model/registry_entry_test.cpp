// Registry entries written into and removed from the registry.
#include "common/ustring.h"
#include "linux_install/model/registry_entry.h"
#include "tests/registry/reg_test_util.h"

using Common::RegData;
using Common::RegValue;
using namespace regtest;

namespace {

// Each test runs against the registry sandbox of reg_test_util.
class RegistryEntryTest : public RegistrySandbox {
 protected:

  // All entries share one key and value name, and overwrite defaults to "1". Tests pass entry(u"")
  // to stored only to name that value, since stored ignores the value text.
  static RegistryEntry entry(std::u16string value, std::u16string overwrite = u"1") {
    return RegistryEntry{u"LOCAL_MACHINE", u"Software\\Norvane\\HarborSuite\\CommonComponents", u"Item",
                         std::move(value), std::move(overwrite)};
  }

  // Data and reference count of the entry's value as a fresh tree reads them.
  static std::pair<std::u16string, uint32_t> stored(const RegistryEntry& e) {
    auto key = find_key(e.root == u"LOCAL_MACHINE" ? Common::HKEY_LOCAL_MACHINE : Common::HKEY_CURRENT_USER, e.key);
    std::unique_ptr<RegValue> value;
    if (!key || key->open_value(e.name, value).failed()) return {u"<none>", 0};
    RegData data;
    uint32_t count = 0;
    EXPECT_FALSE(value->get(data).failed());
    EXPECT_FALSE(value->get_refcount(count).failed());
    auto* text = std::get_if<std::u16string>(&data.payload);
    return {text ? *text : u"<not a string>", count};
  }
};

// Each case starts from an emptied tree. An existing value is kept only when overwrite is "0", and
// "" behaves like "1". Either way the reference count rises: 1 for a new value, 2 over an existing
// one.
TEST_F(RegistryEntryTest, OverwriteRule) {
  struct {
    bool exists;
    std::u16string overwrite;
    std::u16string expected;
    uint32_t refcount;
  } cases[] = {
      {true, u"0", u"9876", 2}, {true, u"1", u"new", 2}, {true, u"", u"new", 2},
      {false, u"0", u"new", 1}, {false, u"1", u"new", 1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(kNorvane);
    if (c.exists) entry(u"9876").write_to_registry();
    entry(u"new", c.overwrite).write_to_registry();
    EXPECT_EQ(stored(entry(u"")), std::make_pair(c.expected, c.refcount))
        << "exists " << c.exists << " overwrite " << Common::to_utf8(c.overwrite);
  }
}

// An existing empty value is replaced even with overwrite "0"; the count still rises to 2.
TEST_F(RegistryEntryTest, AnEmptyCurrentValueIsAlwaysReplaced) {
  entry(u"").write_to_registry();
  entry(u"filled", u"0").write_to_registry();
  EXPECT_EQ(stored(entry(u"")), std::make_pair(std::u16string(u"filled"), 2u));
}

// A defined placeholder is substituted, and the backslashes after it become slashes. Text without
// one, or with an undefined one, keeps its backslashes. Every case writes the same value with
// overwrite "1", so each case replaces the last.
TEST_F(RegistryEntryTest, PlaceholdersAndBackslashes) {
  struct {
    std::u16string value, expected;
  } cases[] = {
      {u"[CommonAppDataFolder]\\Norvane\\Logs", u"/var/lib/Norvane/Logs"},
      {u"Software\\Norvane\\HarborSuite", u"Software\\Norvane\\HarborSuite"},
      {u"[Unknown]\\x", u"[Unknown]\\x"},
  };
  Placeholders placeholders;
  placeholders.define("[CommonAppDataFolder]", "/var/lib");
  for (const auto& c : cases) {
    entry(c.value).write_to_registry(placeholders);
    EXPECT_EQ(stored(entry(u"")).first, c.expected);
  }
}

// With an empty root, the entry is written below the current user, in a file under kHome named
// after the key's first part.
TEST_F(RegistryEntryTest, WithoutRootTheEntryGoesBelowTheCurrentUser) {
  RegistryEntry e{u"", u"Software\\Norvane", u"n", u"v", u"1"};
  e.write_to_registry();
  EXPECT_TRUE(exists(std::string(kHome) + "/.hkcu_Software.config"));
  EXPECT_EQ(stored(e).first, u"v");
}

// Two writes give a count of 2. One removal leaves the value with count 1, and the next brings the
// count to 0. Further removals, or removing under a missing key, do not throw, and the missing
// key's file is not created.
TEST_F(RegistryEntryTest, RemovalDropsOneReferenceAndToleratesMissingEntries) {
  auto e = entry(u"x");
  e.write_to_registry();
  e.write_to_registry();
  e.remove_from_registry();
  EXPECT_EQ(stored(e), std::make_pair(std::u16string(u"x"), 1u));
  e.remove_from_registry();
  EXPECT_EQ(stored(e).second, 0u);
  EXPECT_NO_THROW(e.remove_from_registry());
  RegistryEntry missing{u"LOCAL_MACHINE", u"Software\\Norvane\\Nothing\\Here", u"n", u"", u"1"};
  EXPECT_NO_THROW(missing.remove_from_registry());
  EXPECT_FALSE(exists("/etc/Norvane/Nothing.config"));
}

// A change cut off around its record in the uninstall description: the
// count found afterwards, against the one recorded before, tells whether it
// was made, however many references other products hold.
TEST_F(RegistryEntryTest, InterruptedChangesAreSettledByTheCount) {
  using Pending = RegistryEntry::Pending;
  struct {
    Pending pending;
    uint32_t others;  // references other products hold
    bool made;        // whether the change was made before the stop
    bool stands;      // whether this product still holds a reference
  } cases[] = {
      {Pending::write, 0, false, false},  {Pending::write, 0, true, true},
      {Pending::write, 2, false, false},  {Pending::write, 2, true, true},
      {Pending::removal, 0, false, true}, {Pending::removal, 0, true, false},
      {Pending::removal, 2, false, true}, {Pending::removal, 2, true, false},
  };
  // For example, a removal with 2 others starts with 3 references recorded. Made, it drops to 2,
  // below the recorded count, so the reference no longer stands. A write with 0 others going from
  // 0 to 1 stands.
  for (const auto& c : cases) {
    std::filesystem::remove_all(kNorvane);
    RegistryEntry e = entry(u"x");
    for (uint32_t i = 0; i < c.others; ++i) e.write_to_registry();
    if (c.pending == Pending::removal) e.write_to_registry();  // this product's own
    e.pending = c.pending;
    e.references_before = e.current_references();
    if (c.made) c.pending == Pending::write ? e.write_to_registry() : e.remove_from_registry();
    const uint32_t before_settling = e.current_references();
    EXPECT_EQ(e.settle_pending(), c.stands) << "others " << c.others << " made " << c.made;
    EXPECT_EQ(e.pending, Pending::none);
    // Settling only reads.
    EXPECT_EQ(e.current_references(), before_settling);
  }
  // An entry with no pending mark is settled as standing, even with no references.
  RegistryEntry missing{u"LOCAL_MACHINE", u"Software\\Norvane\\Nothing\\Here", u"n", u"", u"1"};
  EXPECT_EQ(missing.current_references(), 0u);
  EXPECT_TRUE(missing.settle_pending());  // no mark: an ordinary entry
}

// A key the sandboxed registry cannot hold makes the write throw Common::Error with
// RE_CANNOT_HOLD.
TEST_F(RegistryEntryTest, RegistryFailuresRaiseTheRecord) {
  RegistryEntry e{u"LOCAL_MACHINE", u"Software\\Elsewhere", u"n", u"v", u"1"};
  try {
    e.write_to_registry();
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.code(), Common::RE_CANNOT_HOLD);
  }
}

// An HKLM key under Software\Norvane\HarborSuite lands in /etc/Norvane/HarborSuite.config. The
// expected text is a value element with refcount 1 and type TString, tab-indented with CRLF line
// ends.
TEST_F(RegistryEntryTest, WorkedExample) {
  RegistryEntry e{u"LOCAL_MACHINE", u"Software\\Norvane\\HarborSuite\\CommonComponents", u"icu38.dll",
                  u"/usr/lib/Norvane/HarborSuite/Common/libicu38.so", u"1"};
  e.write_to_registry();
  std::string bytes = read_file("/etc/Norvane/HarborSuite.config");
  EXPECT_NE(bytes.find("\t\t<value name=\"icu38.dll\" refcount=\"1\" type=\"TString\">\r\n"
                       "\t\t\t/usr/lib/Norvane/HarborSuite/Common/libicu38.so\r\n\t\t</value>\r\n"),
            std::string::npos)
      << bytes;
}

}  // namespace
