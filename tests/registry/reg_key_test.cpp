// Keys and values through the programming interface: roots, paths, names,
// reference counts and deletion.
#include "tests/registry/reg_test_util.h"

using Common::RegData;
using Common::RegKey;
using Common::RegValue;
using namespace regtest;

namespace {

using RegKeyTest = RegistrySandbox;

const std::u16string kSuite = u"Software\\Norvane\\HarborSuite";

// Uses EXPECT rather than ASSERT, so a failed get_name is recorded but the test goes on and
// compares whatever the string holds, which is empty when get_name left it untouched.
std::u16string name_of(RegKey& key) {
  std::u16string name;
  EXPECT_FALSE(key.get_name(name).failed());
  return name;
}

// Each of the four ids in the table must open a key whose name is the matching text; any other id
// must fail with RE_UNKNOWN_ROOT.
TEST_F(RegKeyTest, RootIds) {
  struct {
    uint32_t id;
    const char16_t* name;
  } good[] = {{0x80000000, u"HKEY_CLASSES_ROOT"},
              {0x80000001, u"HKEY_CURRENT_USER"},
              {0x80000002, u"HKEY_LOCAL_MACHINE"},
              {0x80000003, u"HKEY_USERS"}};
  for (const auto& c : good) {
    std::unique_ptr<RegKey> key;
    ASSERT_FALSE(Common::open_root_key(c.id, key).failed());
    ASSERT_TRUE(key);
    EXPECT_EQ(name_of(*key), c.name);
  }
  // The refused ids sit on both sides of the accepted range (0x7FFFFFFF just below 0x80000000,
  // 0x80000004 just above 0x80000003), plus zero and all bits set.
  for (uint32_t id : {0u, 0x7FFFFFFFu, 0x80000004u, 0xFFFFFFFFu}) {
    std::unique_ptr<RegKey> key;
    EXPECT_EQ(Common::open_root_key(id, key).code(), Common::RE_UNKNOWN_ROOT);
    // A refused root leaves the out pointer empty, so callers cannot go on with a half-opened key.
    EXPECT_FALSE(key);
  }
}

TEST_F(RegKeyTest, PathsIgnoreCaseAndKeepTheStoredName) {
  {
    // The inner scope drops the writing handles before the lookups, so the checks below rest only
    // on what find_key reads back.
    auto suite = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
    ASSERT_TRUE(suite);
    std::unique_ptr<RegValue> value;
    ASSERT_FALSE(suite->create_value(u"Path", value).failed());
    ASSERT_FALSE(value->set(RegData::string(u"/opt")).failed());
  }
  // Both all-lower and all-upper paths find the key, yet get_name reports the mixed-case spelling
  // it was stored with.
  auto lower = find_key(Common::HKEY_LOCAL_MACHINE, u"software\\norvane\\harborsuite");
  auto upper = find_key(Common::HKEY_LOCAL_MACHINE, u"SOFTWARE\\NORVANE\\HARBORSUITE");
  ASSERT_TRUE(lower && upper);
  EXPECT_EQ(name_of(*lower), u"HarborSuite");
  std::unique_ptr<RegValue> seen;
  // Value names match without regard to case too: "PATH" finds the value stored as "Path".
  ASSERT_FALSE(upper->open_value(u"PATH", seen).failed());
  RegData data;
  ASSERT_FALSE(seen->get(data).failed());
  EXPECT_EQ(data, RegData::string(u"/opt"));
  std::unique_ptr<RegKey> sub, same;
  ASSERT_FALSE(lower->create_key(u"Sub", sub).failed());
  // Creating "SUB" beside "Sub" opens the existing key instead of making a second one; it keeps
  // the first spelling, and the count of 1 below shows no duplicate appeared.
  ASSERT_FALSE(lower->create_key(u"SUB", same).failed());
  EXPECT_EQ(name_of(*same), u"Sub");
  int count = 0;
  for (auto it = lower->subkeys(); it->valid(); it->next()) ++count;
  EXPECT_EQ(count, 1);
}

TEST_F(RegKeyTest, CreateKeyTakesABackslashLiterally) {
  auto suite = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  std::unique_ptr<RegKey> odd;
  // create_key takes its argument as one name, so "a\\b" becomes a single child whose name holds
  // the backslash, and the iterator then shows exactly that one subkey.
  ASSERT_FALSE(suite->create_key(u"a\\b", odd).failed());
  EXPECT_EQ(name_of(*odd), u"a\\b");
  auto keys = suite->subkeys();
  ASSERT_TRUE(keys && keys->valid());
  EXPECT_EQ(name_of(*keys->current()), u"a\\b");
  keys->next();
  EXPECT_FALSE(keys->valid());
  // A path splits at the backslash and finds no key "a".
  std::unique_ptr<RegKey> found;
  EXPECT_EQ(suite->open_key(u"a\\b", found).code(), Common::RE_KEY_NOT_FOUND);
}

TEST_F(RegKeyTest, CreateKeyPathComponents) {
  auto suite = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  std::unique_ptr<RegKey> c;
  // create_key_path splits at each backslash, creates every missing level and hands back the
  // deepest one, here "c"; the upper-case lookup that follows proves all three levels exist.
  ASSERT_FALSE(Common::create_key_path(*suite, u"a\\b\\c", c).failed());
  EXPECT_EQ(name_of(*c), u"c");
  std::unique_ptr<RegKey> found;
  EXPECT_FALSE(suite->open_key(u"A\\B\\C", found).failed());

  std::unique_ptr<RegKey> none;
  // A leading backslash gives an empty first component, and an empty path is one empty component;
  // both are refused, and the open of "x" below shows the refused call created nothing.
  EXPECT_EQ(Common::create_key_path(*suite, u"\\x", none).code(), Common::RE_EMPTY_PATH_COMPONENT);
  EXPECT_EQ(Common::create_key_path(*suite, u"", none).code(), Common::RE_EMPTY_PATH_COMPONENT);
  EXPECT_FALSE(none);
  EXPECT_EQ(suite->open_key(u"x", found).code(), Common::RE_KEY_NOT_FOUND);

  std::unique_ptr<RegKey> e;
  // The literal is d, two backslashes, e, backslash, which splits into "d", "", "e", "": empty
  // components in the middle or at the end are passed over, so this yields d then e, unlike the
  // leading one refused above.
  ASSERT_FALSE(Common::create_key_path(*suite, u"d\\\\e\\", e).failed());
  EXPECT_EQ(name_of(*e), u"e");
  EXPECT_FALSE(suite->open_key(u"d\\e", found).failed());
  // Opening an existing path creates nothing.
  std::unique_ptr<RegKey> existing;
  // "A\\b" finds the existing a\\b without regard to case and returns the stored name "b".
  ASSERT_FALSE(Common::create_key_path(*suite, u"A\\b", existing).failed());
  EXPECT_EQ(name_of(*existing), u"b");
}

TEST_F(RegKeyTest, NothingExistsAboveTheMountPoints) {
  // At the local machine root, the levels above the mounted directories are not stored keys:
  // opening an absent path there reports not found, while creating, deleting or storing values
  // there reports RE_CANNOT_HOLD.
  auto machine = root(Common::HKEY_LOCAL_MACHINE);
  std::unique_ptr<RegKey> key;
  EXPECT_EQ(machine->open_key(u"Software\\Other", key).code(), Common::RE_KEY_NOT_FOUND);
  // The path would need a new key beside the mounted ones, so nothing is created and
  // RE_CANNOT_HOLD comes back instead of a new key.
  EXPECT_EQ(Common::create_key_path(*machine, u"Software\\Other", key).code(), Common::RE_CANNOT_HOLD);
  EXPECT_EQ(machine->delete_key(u"Software").code(), Common::RE_CANNOT_HOLD);
  // The refused deletion left the level usable.
  EXPECT_FALSE(machine->open_key(u"Software\\Policies\\Norvane", key).failed());
  std::unique_ptr<RegValue> value;
  EXPECT_EQ(machine->create_value(u"v", value).code(), Common::RE_CANNOT_HOLD);
  // A mounted directory holds keys (files), not values.
  auto norvane = find_key(Common::HKEY_LOCAL_MACHINE, u"Software\\Norvane");
  EXPECT_EQ(norvane->create_value(u"v", value).code(), Common::RE_CANNOT_HOLD);
  // A key name that would leave the directory is refused.
  EXPECT_EQ(norvane->create_key(u"../../tmp/evil", key).code(), Common::RE_CANNOT_HOLD);
  EXPECT_EQ(norvane->create_key(u"a\u012fb", key).code(), Common::RE_CANNOT_HOLD);  // low byte is '/'
}

TEST_F(RegKeyTest, ReferenceCountsUpAndDownToRemoval) {
  // A value carries a reference count: create_value on an existing name, in any case, adds one
  // instead of making a second value, and delete_value takes one away. Trace: two creates give 2,
  // one delete leaves 1 and the value still opens, the second delete removes it, and a third
  // reports RE_VALUE_NOT_FOUND.
  auto suite = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  std::unique_ptr<RegValue> v1, v2;
  ASSERT_FALSE(suite->create_value(u"Shared", v1).failed());
  ASSERT_FALSE(suite->create_value(u"SHARED", v2).failed());
  uint32_t count = 0;
  ASSERT_FALSE(v2->get_refcount(count).failed());
  EXPECT_EQ(count, 2u);

  ASSERT_FALSE(suite->delete_value(u"shared").failed());
  std::unique_ptr<RegValue> still;
  ASSERT_FALSE(suite->open_value(u"Shared", still).failed());
  ASSERT_FALSE(still->get_refcount(count).failed());
  EXPECT_EQ(count, 1u);

  ASSERT_FALSE(suite->delete_value(u"Shared").failed());
  EXPECT_EQ(suite->open_value(u"Shared", still).code(), Common::RE_VALUE_NOT_FOUND);
  EXPECT_EQ(suite->delete_value(u"Shared").code(), Common::RE_VALUE_NOT_FOUND);
  // The handles left on the removed value have no storage any more.
  RegData data;
  EXPECT_EQ(v1->get(data).code(), Common::RE_VALUE_DELETED);
  EXPECT_EQ(v2->set(RegData::dword(1)).code(), Common::RE_VALUE_DELETED);
  // A new value of the same name starts over.
  std::unique_ptr<RegValue> fresh;
  ASSERT_FALSE(suite->create_value(u"Shared", fresh).failed());
  ASSERT_FALSE(fresh->get_refcount(count).failed());
  EXPECT_EQ(count, 1u);
}

TEST_F(RegKeyTest, NewValueReadsAsEmptyString) {
  auto suite = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  std::unique_ptr<RegValue> value;
  ASSERT_FALSE(suite->create_value(u"New", value).failed());
  // The data is preset to a dword so the check proves get overwrote it with the empty string of a
  // value never set, rather than leaving it as it was.
  RegData data = RegData::dword(5);
  ASSERT_FALSE(value->get(data).failed());
  EXPECT_EQ(data, RegData::string(u""));
  std::u16string name;
  EXPECT_FALSE(value->get_name(name).failed());
  EXPECT_EQ(name, u"New");
}

TEST_F(RegKeyTest, ValuesAreNamedByOneComponent) {
  auto suite = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  std::unique_ptr<RegValue> value;
  // create_value takes "a\\b" as one literal name, but open_value with the same text does not find
  // it; empty names find neither a value nor a key.
  ASSERT_FALSE(suite->create_value(u"a\\b", value).failed());
  std::unique_ptr<RegValue> opened;
  EXPECT_EQ(suite->open_value(u"a\\b", opened).code(), Common::RE_VALUE_NOT_FOUND);
  EXPECT_EQ(suite->open_value(u"", opened).code(), Common::RE_VALUE_NOT_FOUND);
  std::unique_ptr<RegKey> key;
  EXPECT_EQ(suite->open_key(u"", key).code(), Common::RE_KEY_NOT_FOUND);
}

TEST_F(RegKeyTest, EveryKindSurvivesTheFile) {
  // The cases stress the file form: leading, trailing and doubled spaces, a tab, markup characters
  // and one double quote; a list with an empty middle string; a dword above 2^31; a qword of 2^60;
  // and bytes at both ends of the range.
  const RegData kinds[] = {RegData::string(u" two  spaces \t<&>\"q"), RegData::multi_string({u"a", u"", u"b c"}),
                           RegData::dword(4000000000u), RegData::qword(1ull << 60),
                           RegData::binary({0, 1, 2, 254, 255})};
  {
    auto suite = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
    for (size_t i = 0; i < std::size(kinds); ++i) {
      std::unique_ptr<RegValue> v;
      // Names v0 to v4 are made by adding the index to '0', which gives one digit only while there
      // are at most ten kinds.
      ASSERT_FALSE(suite->create_value(u"v" + std::u16string(1, static_cast<char16_t>(u'0' + i)), v).failed());
      ASSERT_FALSE(v->set(kinds[i]).failed());
    }
  }
  auto suite = find_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  ASSERT_TRUE(suite);
  auto values = suite->values();
  size_t i = 0;
  // The comparison by index relies on values() yielding them in creation order; ASSERT_LT stops a
  // surplus value from indexing past the array, and the check after the loop catches a missing
  // one.
  for (; values->valid(); values->next(), ++i) {
    ASSERT_LT(i, std::size(kinds));
    RegData data;
    ASSERT_FALSE(values->current()->get(data).failed());
    // Quotation marks mean something to get(): the first string reads back
    // from its first quote on only when it has two of them; it has one.
    EXPECT_EQ(data, kinds[i]) << i;
  }
  EXPECT_EQ(i, std::size(kinds));
}

TEST_F(RegKeyTest, IteratorsVisitOnlyTheirKindInStorageOrder) {
  // Keys and values are created interleaved, yet each iterator yields only its own kind, each in
  // creation order.
  auto suite = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  std::unique_ptr<RegKey> k;
  std::unique_ptr<RegValue> v;
  ASSERT_FALSE(suite->create_value(u"v1", v).failed());
  ASSERT_FALSE(suite->create_key(u"k1", k).failed());
  ASSERT_FALSE(suite->create_value(u"v2", v).failed());
  ASSERT_FALSE(suite->create_key(u"k2", k).failed());
  std::vector<std::u16string> keys, values;
  for (auto it = suite->subkeys(); it->valid(); it->next()) keys.push_back(name_of(*it->current()));
  for (auto it = suite->values(); it->valid(); it->next()) {
    std::u16string name;
    EXPECT_FALSE(it->current()->get_name(name).failed());
    values.push_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"k1", u"k2"}));
  EXPECT_EQ(values, (std::vector<std::u16string>{u"v1", u"v2"}));
  auto first = suite->subkeys();
  // current() is callable through a const reference and, before any next(), yields the first key,
  // k1.
  const RegKey::KeyIterator& constant = *first;
  ASSERT_TRUE(constant.current());
  EXPECT_EQ(name_of(*constant.current()), u"k1");
}

TEST_F(RegKeyTest, DeletingAKeyUnderOpenHandles) {
  // sub is the handle on A\\B, and it holds a value and an open value iterator when its parent A
  // is deleted.
  auto suite = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  std::unique_ptr<RegKey> sub;
  ASSERT_FALSE(Common::create_key_path(*suite, u"A\\B", sub).failed());
  std::unique_ptr<RegValue> value;
  ASSERT_FALSE(sub->create_value(u"v", value).failed());
  auto values = sub->values();

  // Deleting "a" removes A though it still has the child B: the names match without regard to
  // case, and the whole subtree goes.
  ASSERT_FALSE(suite->delete_key(u"a").failed());
  std::unique_ptr<RegKey> key;
  std::unique_ptr<RegValue> other;
  RegData data;
  // Every operation on the old handle of B now reports RE_KEY_DELETED, its value reports
  // RE_VALUE_DELETED, values() gives no iterator and the older iterator's current() gives none.
  EXPECT_EQ(sub->create_key(u"C", key).code(), Common::RE_KEY_DELETED);
  EXPECT_EQ(sub->create_value(u"w", other).code(), Common::RE_KEY_DELETED);
  EXPECT_EQ(sub->open_key(u"x", key).code(), Common::RE_KEY_DELETED);
  EXPECT_EQ(sub->delete_key(u"x").code(), Common::RE_KEY_DELETED);
  EXPECT_EQ(value->get(data).code(), Common::RE_VALUE_DELETED);
  EXPECT_FALSE(sub->values());
  EXPECT_FALSE(values->current());
  EXPECT_EQ(suite->open_key(u"A\\B", key).code(), Common::RE_KEY_NOT_FOUND);
  // A second delete of the same name reports not found instead of succeeding twice.
  EXPECT_EQ(suite->delete_key(u"A").code(), Common::RE_KEY_NOT_FOUND);
  // The name is free again, while the old handles still exist.
  ASSERT_FALSE(suite->create_key(u"A", key).failed());
  EXPECT_FALSE(key->create_value(u"v", other).failed());
}

TEST_F(RegKeyTest, DeleteKeyByPath) {
  auto machine = root(Common::HKEY_LOCAL_MACHINE);
  std::unique_ptr<RegKey> suite, c;
  ASSERT_FALSE(Common::create_key_path(*machine, kSuite, suite).failed());
  ASSERT_FALSE(Common::create_key_path(*suite, u"a\\b\\c", c).failed());
  c.reset();
  // The whole path is resolved from the root without regard to case, and only its last component,
  // b, goes, together with its child c; a stays, as the next line shows.
  ASSERT_FALSE(machine->delete_key(u"SOFTWARE\\Norvane\\HarborSuite\\A\\b").failed());
  std::unique_ptr<RegKey> key;
  EXPECT_FALSE(suite->open_key(u"a", key).failed());
  EXPECT_EQ(suite->open_key(u"a\\b", key).code(), Common::RE_KEY_NOT_FOUND);
  // A missing middle level (Missing) makes the delete fail with not found rather than create
  // anything.
  EXPECT_EQ(machine->delete_key(u"Software\\Norvane\\Missing\\x").code(), Common::RE_KEY_NOT_FOUND);
  // The forwarding overload behaves the same.
  EXPECT_FALSE(suite->delete_key(u"a").failed());
  // After the first delete removed a, the second finds nothing to delete.
  EXPECT_EQ(suite->delete_key(u"a").code(), Common::RE_KEY_NOT_FOUND);
}

}  // namespace
