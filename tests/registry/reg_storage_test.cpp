// How keys and values live in files: mount directories, file names, the file
// document, when files are written, deletion and damaged files.
#include <sys/inotify.h>

#include <algorithm>
#include <set>

#include "tests/registry/reg_test_util.h"

using Common::RegData;
using Common::RegKey;
using Common::RegValue;
using namespace regtest;

namespace {

using RegStorageTest = RegistrySandbox;

// Path below HKEY_LOCAL_MACHINE whose storage the tests expect in kSuiteFile. The part after
// Software\Norvane names the file inside the /etc/Norvane mount directory, and it is also the name
// attribute of the root registry element.
const std::u16string kSuite = u"Software\\Norvane\\HarborSuite";
const std::string kSuiteFile = "/etc/Norvane/HarborSuite.config";
// The UTF-8 byte order mark. Together with kDeclaration, it forms the exact prefix that
// WorkedExampleBytes expects at the start of a written file, with CRLF as the line end.
const char kBom[] = "\xEF\xBB\xBF";
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

// Returns the subkey names as a set, so enumeration order does not matter and duplicates collapse.
// The `it &&` guard covers subkeys() returning no iterator, which then gives an empty set.
std::set<std::u16string> subkey_names(RegKey& key) {
  std::set<std::u16string> names;
  for (auto it = key.subkeys(); it && it->valid(); it->next()) {
    // The placeholder stays when current() yields no key.
    // EntriesThatCannotBeOpenedAreReportedNotFatal relies on this to see an entry that is listed
    // but cannot be opened.
    std::u16string name = u"<cannot open>";
    if (auto sub = it->current()) (void)sub->get_name(name);  // an open key always has its name
    names.insert(name);
  }
  return names;
}

// The ASSERTs here end only this helper on failure, not the calling test; gtest's fatal assertions
// return from the function they appear in. A caller that must stop has to check for the failure
// itself.
void set_string(RegKey& key, const std::u16string& name, const std::u16string& text) {
  std::unique_ptr<RegValue> value;
  ASSERT_FALSE(key.create_value(name, value).failed());
  ASSERT_FALSE(value->set(RegData::string(text)).failed());
}

// Counts the times a file of a directory is replaced (renamed into place).
class ReplaceCounter {
 public:
  // Non-blocking, so count() can drain whatever is queued without waiting. Only events after
  // construction are seen, so earlier writes are never counted.
  explicit ReplaceCounter(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // IN_MOVED_TO catches a file renamed into place. IN_CLOSE_WRITE also catches a file of that
    // name written in place, so count() registers either kind of write.
    inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~ReplaceCounter() { close(fd_); }
  // Reads every queued event until read() reports nothing more, and adds the ones naming `name` to
  // seen_. The returned total accumulates across calls and is never reset.
  int count(const std::string& name) {
    // Aligned for inotify_event so the reinterpret_cast below reads a properly aligned header.
    alignas(inotify_event) char buffer[8192];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if ((event->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) && event->len && name == event->name) ++seen_;
        // Steps over the fixed header plus `len` bytes. `len` covers the name and its padding, so
        // this lands on the next record.
        p += sizeof(inotify_event) + event->len;
      }
    }
    return seen_;
  }

 private:
  int fd_;
  // Running total shared by all count() calls. That is why the count still reads 1 after the
  // later, change-free block.
  int seen_ = 0;
};

// Creating a key makes the mount directory at once. The file appears only when the last handle is
// released, with mode 0644 under the umask 022 set by RegistrySandbox, and no .lock file is left
// behind.
TEST_F(RegStorageTest, MountDirectoryIsCreatedAndTheFileWrittenOnRelease) {
  ASSERT_FALSE(exists(kNorvane));
  {
    auto suite = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
    ASSERT_TRUE(suite);
    EXPECT_EQ(mode_of(kNorvane), 0755u);
    EXPECT_FALSE(exists(kSuiteFile));
  }
  EXPECT_EQ(mode_of(kSuiteFile), 0644u);
  EXPECT_FALSE(exists(kSuiteFile + ".lock"));
  // Other roots and the Policies branch each get their own subdirectory under /etc/Norvane. Here
  // it is created by make_key, before any handle is released.
  auto policies = make_key(Common::HKEY_LOCAL_MACHINE, u"Software\\Policies\\Norvane\\P");
  EXPECT_EQ(mode_of("/etc/Norvane/Policies"), 0755u);
  auto classes = make_key(Common::HKEY_CLASSES_ROOT, u"C");
  EXPECT_EQ(mode_of("/etc/Norvane/ClassesRoot"), 0755u);
  auto users = make_key(Common::HKEY_USERS, u"U");
  EXPECT_EQ(mode_of("/etc/Norvane/Users"), 0755u);
}

// The exact bytes of one value two levels deep. Each nesting level adds one tab, and the text sits
// on its own line one tab deeper than its element. A new value carries refcount="1".
TEST_F(RegStorageTest, WorkedExampleBytes) {
  {
    auto key = make_key(Common::HKEY_LOCAL_MACHINE, kSuite + u"\\CommonComponents");
    set_string(*key, u"icu38.dll", u"/usr/lib/Norvane/HarborSuite/Common/libicu38.so");
  }
  EXPECT_EQ(read_file(kSuiteFile), std::string(kBom) + kDeclaration +
                                       "<registry name=\"HarborSuite\">\r\n"
                                       "\t<key name=\"CommonComponents\">\r\n"
                                       "\t\t<value name=\"icu38.dll\" refcount=\"1\" type=\"TString\">\r\n"
                                       "\t\t\t/usr/lib/Norvane/HarborSuite/Common/libicu38.so\r\n"
                                       "\t\t</value>\r\n"
                                       "\t</key>\r\n"
                                       "</registry>\r\n");
}

// A multi-string is written as a CDATA section with CRLF between its strings. Read back, the
// section gives the original two strings.
TEST_F(RegStorageTest, MultiStringIsACdataSection) {
  {
    auto suite = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
    std::unique_ptr<RegValue> value;
    ASSERT_FALSE(suite->create_value(u"List", value).failed());
    ASSERT_FALSE(value->set(RegData::multi_string({u"one", u"two"})).failed());
  }
  std::string bytes = read_file(kSuiteFile);
  EXPECT_NE(bytes.find("<value name=\"List\" refcount=\"1\" type=\"TMultiString\">\r\n"
                       "\t\t<![CDATA[one\r\ntwo]]>\r\n\t</value>"),
            std::string::npos)
      << bytes;
  auto suite = find_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  std::unique_ptr<RegValue> value;
  // "list" finds the value created as "List": value names compare without regard to case.
  ASSERT_FALSE(suite->open_value(u"list", value).failed());
  RegData data;
  ASSERT_FALSE(value->get(data).failed());
  EXPECT_EQ(data, RegData::multi_string({u"one", u"two"}));
}

// Only entries ending in ".config" become subkeys, named by the part before the suffix. The bare
// ".config" gives a key with an empty name. Backup, lock and suffix-less entries are passed over.
TEST_F(RegStorageTest, OnlyFilesWithPrefixAndSuffixAreKeys) {
  std::filesystem::create_directories(kNorvane);
  write_file("/etc/Norvane/x.config.bak", "not a registry file");
  write_file("/etc/Norvane/.config", "<registry name=\"\"/>");
  write_file("/etc/Norvane/Real.config", "<registry name=\"Real\"/>");
  write_file("/etc/Norvane/Real.config.lock", "");
  write_file("/etc/Norvane/config", "");
  auto norvane = find_key(Common::HKEY_LOCAL_MACHINE, u"Software\\Norvane");
  ASSERT_TRUE(norvane);
  EXPECT_EQ(subkey_names(*norvane), (std::set<std::u16string>{u"", u"Real"}));

  // In the home directory, a file needs both the ".hkcu_" prefix and the ".config" suffix:
  // "b.config" lacks the prefix and ".hkcu_c.conf" the full suffix.
  write_file(std::string(kHome) + "/.hkcu_a.config", "<registry name=\"a\"/>");
  write_file(std::string(kHome) + "/b.config", "<registry name=\"b\"/>");
  write_file(std::string(kHome) + "/.hkcu_c.conf", "<registry name=\"c\"/>");
  auto user = root(Common::HKEY_CURRENT_USER);
  EXPECT_EQ(subkey_names(*user), (std::set<std::u16string>{u"a"}));
}

// A top-level current-user key "a" is stored in ~/.hkcu_a.config. Its subkey "b" becomes a key
// element inside that file rather than a file of its own.
TEST_F(RegStorageTest, CurrentUserKeysLiveInTheHomeDirectory) {
  {
    auto key = make_key(Common::HKEY_CURRENT_USER, u"a\\b");
    set_string(*key, u"v", u"x");
  }
  std::string bytes = read_file(std::string(kHome) + "/.hkcu_a.config");
  EXPECT_NE(bytes.find("<registry name=\"a\">"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("<key name=\"b\">"), std::string::npos) << bytes;
}

// Hand-written layout: LF line ends, space indents, a data element, and refcounts that are
// missing, quoted or malformed.
TEST_F(RegStorageTest, HandWrittenFilesReadAsTheStoreReadsThem) {
  std::filesystem::create_directories(kNorvane);
  write_file(kSuiteFile, std::string(kBom) + kDeclaration +
                             "<registry name=\"HarborSuite\">\n"
                             "  <data name=\"D\">\n"
                             "    <value name=\"n\" type=\"Tdword\">5</value>\n"
                             "  </data>\n"
                             "  <value name=\"quoted\" refcount=\"3\" type=\"TString\">\"abc\"</value>\n"
                             "  <value name=\"single\" type=\"TString\">\"abc</value>\n"
                             "  <value name=\"odd\" refcount=\"x\" type=\"TWhatever\">1</value>\n"
                             "</registry>\n");
  auto suite = find_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  ASSERT_TRUE(suite);
  std::unique_ptr<RegKey> data_key;
  // "d" opens the `<data name="D">` element, so that element is read as a subkey, matched without
  // regard to case.
  ASSERT_FALSE(suite->open_key(u"d", data_key).failed());
  std::unique_ptr<RegValue> value;
  ASSERT_FALSE(data_key->open_value(u"N", value).failed());
  RegData data;
  ASSERT_FALSE(value->get(data).failed());
  EXPECT_EQ(data, RegData::dword(5));
  uint32_t count = 0;
  ASSERT_FALSE(value->get_refcount(count).failed());
  EXPECT_EQ(count, 1u);  // absent counts as 1

  struct {
    const char16_t* name;
    RegData expected;
    uint32_t refcount;
  } cases[] = {{u"quoted", RegData::string(u"abc"), 3}, {u"single", RegData::string(u"\"abc"), 1}};
  for (const auto& c : cases) {
    ASSERT_FALSE(suite->open_value(c.name, value).failed());
    ASSERT_FALSE(value->get(data).failed());
    EXPECT_EQ(data, c.expected);
    ASSERT_FALSE(value->get_refcount(count).failed());
    EXPECT_EQ(count, c.refcount);
  }
  ASSERT_FALSE(suite->open_value(u"odd", value).failed());
  // An unknown type still opens, and its refcount can still be read. Only get() refuses it, with
  // RE_UNKNOWN_TYPE.
  EXPECT_EQ(value->get(data).code(), Common::RE_UNKNOWN_TYPE);
  ASSERT_FALSE(value->get_refcount(count).failed());
  EXPECT_EQ(count, 1u);  // unreadable counts as 1
  // Every handle is released before the file is read, because releasing the last one is when a
  // write would happen.
  value.reset();
  data_key.reset();
  suite.reset();
  // Nothing was changed, so nothing was written: the hand-made layout stays.
  EXPECT_NE(read_file(kSuiteFile).find("  <data name=\"D\">\n"), std::string::npos);
}

TEST_F(RegStorageTest, OneWritePerReleaseAndNoneWithoutChanges) {
  {
    auto suite = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
    set_string(*suite, u"a", u"1");
  }
  // The first write happens before the counter exists, so the counter sees only writes from the
  // block below.
  struct stat before;
  ASSERT_EQ(stat(kSuiteFile.c_str(), &before), 0);

  ReplaceCounter replaced(kNorvane);
  {
    auto suite = find_key(Common::HKEY_LOCAL_MACHINE, kSuite);
    // Five values named "v0" to "v4", each made by adding i to u'0'.
    for (int i = 0; i < 5; ++i) set_string(*suite, u"v" + std::u16string(1, static_cast<char16_t>(u'0' + i)), u"x");
    set_string(*suite, u"a", u"2");
    std::unique_ptr<RegKey> sub;
    ASSERT_FALSE(suite->create_key(u"Sub", sub).failed());
    set_string(*sub, u"deep", u"y");
    // Value changes, an overwrite, a new subkey and a value in it have all happened, yet nothing
    // reaches disk while the handle is held.
    EXPECT_EQ(replaced.count("HarborSuite.config"), 0);
  }
  EXPECT_EQ(replaced.count("HarborSuite.config"), 1);
  struct stat after;
  ASSERT_EQ(stat(kSuiteFile.c_str(), &after), 0);
  // A different inode shows the file was replaced by a new one, not rewritten in place.
  EXPECT_NE(after.st_ino, before.st_ino);

  {
    auto suite = find_key(Common::HKEY_LOCAL_MACHINE, kSuite);
    std::unique_ptr<RegValue> value;
    ASSERT_FALSE(suite->open_value(u"a", value).failed());
    RegData data;
    ASSERT_FALSE(value->get(data).failed());
    EXPECT_EQ(data, RegData::string(u"2"));
    // Walking and opening the subkeys is not a change, so the release below must not write. This
    // loop does not check that subkeys() returned an iterator.
    for (auto it = suite->subkeys(); it->valid(); it->next()) it->current();
  }
  EXPECT_EQ(replaced.count("HarborSuite.config"), 1);
  struct stat untouched;
  ASSERT_EQ(stat(kSuiteFile.c_str(), &untouched), 0);
  EXPECT_EQ(untouched.st_ino, after.st_ino);
  // Inode and nanosecond modification time both match, so the file was neither replaced nor
  // touched.
  EXPECT_EQ(untouched.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// Three cases follow. First, two trees, each from its own root handle, with the deleting tree
// unlinking at once. Second, deletion within one tree with a pending change. Third, deletion of an
// existing file through the same tree that holds it open.
TEST_F(RegStorageTest, DeletingAFileBackedKeyWhileHandlesAreOpen) {
  {
    auto suite = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
    set_string(*suite, u"a", u"1");
  }
  ASSERT_TRUE(exists(kSuiteFile));
  auto suite = find_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  std::unique_ptr<RegValue> value;
  ASSERT_FALSE(suite->create_value(u"b", value).failed());
  ASSERT_FALSE(value->set(RegData::string(u"changed")).failed());
  auto norvane = find_key(Common::HKEY_LOCAL_MACHINE, u"Software\\Norvane");
  // Another tree deletes it: it opens (and locks) the file through the same
  // process-wide lock, and unlinks it at once.
  ASSERT_FALSE(norvane->delete_key(u"harborsuite").failed());
  EXPECT_FALSE(exists(kSuiteFile));
  norvane.reset();
  // The first tree still has its copy and writes it back when released: two
  // trees are two independent copies.
  value.reset();
  suite.reset();
  EXPECT_TRUE(exists(kSuiteFile));
  // Removes the written-back copy so the next case starts with no file.
  ASSERT_TRUE(std::filesystem::remove(kSuiteFile));

  // Within one tree the deletion wins: nothing is written afterwards.
  {
    auto machine = root(Common::HKEY_LOCAL_MACHINE);
    std::unique_ptr<RegKey> key;
    ASSERT_FALSE(Common::create_key_path(*machine, kSuite, key).failed());
    set_string(*key, u"a", u"1");
    std::unique_ptr<RegValue> held;
    ASSERT_FALSE(key->open_value(u"a", held).failed());
    std::unique_ptr<RegKey> parent;
    ASSERT_FALSE(machine->open_key(u"Software\\Norvane", parent).failed());
    ASSERT_FALSE(parent->delete_key(u"HarborSuite").failed());
    // Once deleted within its own tree, the key refuses new values with RE_KEY_DELETED, even while
    // a value handle is still open.
    EXPECT_EQ(key->create_value(u"x", held).code(), Common::RE_KEY_DELETED);
  }
  EXPECT_FALSE(exists(kSuiteFile));
  EXPECT_FALSE(exists(kSuiteFile + ".lock"));

  // A file on disk, deleted within the tree that holds it open.
  {
    auto key = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
    set_string(*key, u"a", u"1");
  }
  {
    auto machine = root(Common::HKEY_LOCAL_MACHINE);
    std::unique_ptr<RegKey> key, parent;
    // Opens an existing file and adds a pending change that the deletion below must discard rather
    // than write.
    ASSERT_FALSE(machine->open_key(kSuite, key).failed());
    set_string(*key, u"b", u"2");
    ASSERT_FALSE(machine->open_key(u"Software\\Norvane", parent).failed());
    ASSERT_FALSE(parent->delete_key(u"HarborSuite").failed());
    EXPECT_FALSE(exists(kSuiteFile));
  }
  EXPECT_FALSE(exists(kSuiteFile));
}

// Within one tree, a created key with pending changes is found by open_key and create_key_path
// before anything is on disk. A separate tree reads only the disk and sees no subkeys.
TEST_F(RegStorageTest, CreatedKeyIsFoundBeforeItsFileExists) {
  auto machine = root(Common::HKEY_LOCAL_MACHINE);
  std::unique_ptr<RegKey> first, again, opened;
  ASSERT_FALSE(Common::create_key_path(*machine, kSuite, first).failed());
  set_string(*first, u"a", u"1");
  ASSERT_FALSE(exists(kSuiteFile));
  ASSERT_FALSE(machine->open_key(kSuite, opened).failed());
  ASSERT_FALSE(Common::create_key_path(*machine, kSuite, again).failed());
  std::unique_ptr<RegValue> value;
  ASSERT_FALSE(again->open_value(u"a", value).failed());
  auto norvane = find_key(Common::HKEY_LOCAL_MACHINE, u"Software\\Norvane");
  // Another tree does not see it yet.
  EXPECT_TRUE(subkey_names(*norvane).empty());
}

// Under replace_keeping_copy, a damaged file reads as an empty key. It is left untouched until a
// change is released; then its old bytes are copied aside and a new file is written.
TEST_F(RegStorageTest, DamagedFileReadsEmptyAndIsKeptAside) {
  // The policy of a caller that tells (vxreg); by default the key cannot be
  // opened at all (DamagedFileIsRefusedByDefault).
  Common::set_damaged_file_policy(Common::DamagedFiles::replace_keeping_copy);
  std::filesystem::create_directories(kNorvane);
  const std::string garbage = "<registry name=\"Bad\"><value name=\"v\">unterminated";
  const std::string bad = "/etc/Norvane/Bad.config";
  write_file(bad, garbage);
  // `rfind(prefix, 0) == 0` is a starts-with test on the file name.
  auto find_kept = [&] {
    std::vector<std::string> kept;
    for (auto& e : std::filesystem::directory_iterator(kNorvane))
      if (e.path().filename().string().rfind("Bad.config.damaged-", 0) == 0) kept.push_back(e.path());
    return kept;
  };
  {
    auto key = find_key(Common::HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Bad");
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->values()->valid());
    EXPECT_FALSE(key->subkeys()->valid());
  }
  // Read without a change: left exactly as it was.
  EXPECT_EQ(read_file(bad), garbage);
  EXPECT_TRUE(find_kept().empty());
  {
    auto key = find_key(Common::HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Bad");
    set_string(*key, u"fresh", u"1");
  }
  auto kept = find_kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), garbage);
  // Met twice (the read, then the change) and replaced once: the caller
  // hears of each, and of where the old contents went.
  auto notices = Common::take_damaged_file_notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].path, bad);
  EXPECT_EQ(notices[0].line, 1);
  EXPECT_EQ(notices[0].kept_as, "");
  EXPECT_EQ(notices[1].path, bad);
  EXPECT_EQ(notices[1].kept_as, kept[0]);
  auto key = find_key(Common::HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Bad");
  std::unique_ptr<RegValue> value;
  EXPECT_FALSE(key->open_value(u"fresh", value).failed());
  // The kept copy is not a key.
  auto norvane = find_key(Common::HKEY_LOCAL_MACHINE, u"Software\\Norvane");
  // The kept copy does not end in ".config", so only "Bad" is listed.
  EXPECT_EQ(subkey_names(*norvane), (std::set<std::u16string>{u"Bad"}));
}

// Binary XML (old layout) pieces: a name reference that enters a new name,
// and a text; lengths below 128 take one byte.
std::string bxml_name(char number, const std::string& bytes) {
  // The name number, a one-byte length, then the bytes. The cast to char is correct only for names
  // shorter than 128 bytes.
  return std::string{number, static_cast<char>(bytes.size())} + bytes;
}
// One length byte then the UTF-8 bytes, under the same limit of fewer than 128 bytes.
std::string bxml_text(const std::string& utf8) { return static_cast<char>(utf8.size()) + utf8; }

// The key "Bin" in the binary form: the string value v = "1", and with
// `nameless` also an element whose name is empty. The binary form carries
// such a name; the text form cannot (it would be written as "<>").
std::string binary_registry_file(bool nameless) {
  std::string value = bxml_name(2, "value") + '\x02' + '\x01' + bxml_text("v") + bxml_name(3, "type") +
                      bxml_text("TString") + '\x01' + bxml_text("1");
  std::string root = bxml_name(0, "registry") + '\x01' + bxml_name(1, "name") + bxml_text("Bin") +
                     (nameless ? '\x03' : '\x02') + bxml_text("") + value + bxml_text("");
  // Adds name number 4 with empty bytes. The numbers 0 to 4 are entered in order of first use,
  // each by one bxml_name call.
  if (nameless) root += bxml_name(4, "") + '\x00' + '\x01' + bxml_text("") + bxml_text("");
  return "BXML\x01\x01" + root;
}

// Runs both variants. The plain binary file reads normally and takes a change with no kept copy.
// The nameless one reads as empty, and its original is kept aside as a damaged copy when a change
// is released.
TEST_F(RegStorageTest, BinaryFileThatTextCannotHoldIsTreatedAsDamaged) {
  Common::set_damaged_file_policy(Common::DamagedFiles::replace_keeping_copy);
  std::filesystem::create_directories(kNorvane);
  const std::string path = "/etc/Norvane/Bin.config";
  for (bool nameless : {false, true}) {
    SCOPED_TRACE(nameless ? "with a nameless element" : "plain");
    // Each round starts from an empty mount directory, so a copy kept in the first round cannot be
    // counted in the second.
    std::filesystem::remove_all(kNorvane);
    std::filesystem::create_directories(kNorvane);
    const std::string original = binary_registry_file(nameless);
    write_file(path, original);
    {
      auto key = find_key(Common::HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Bin");
      ASSERT_TRUE(key);
      std::unique_ptr<RegValue> value;
      // A binary file the text form can hold is read like any other.
      EXPECT_EQ(key->open_value(u"v", value).failed(), nameless);
      if (!nameless) {
        RegData data;
        ASSERT_FALSE(value->get(data).failed());
        EXPECT_EQ(data, RegData::string(u"1"));
        value.reset();
      }
      EXPECT_EQ(key->subkeys()->valid(), false);
      set_string(*key, u"fresh", u"2");
    }
    // The value set must be there at the next start, and the original kept
    // when it could not be carried over.
    auto key = find_key(Common::HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Bin");
    ASSERT_TRUE(key);
    std::unique_ptr<RegValue> value;
    ASSERT_FALSE(key->open_value(u"fresh", value).failed());
    RegData data;
    ASSERT_FALSE(value->get(data).failed());
    EXPECT_EQ(data, RegData::string(u"2"));
    // After reopening, "v" survives only in the plain file. In the nameless case its contents
    // remain only in the kept copy.
    EXPECT_EQ(key->open_value(u"v", value).failed(), nameless);
    std::vector<std::string> kept;
    for (auto& e : std::filesystem::directory_iterator(kNorvane))
      if (e.path().filename().string().rfind("Bin.config.damaged-", 0) == 0) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), nameless ? 1u : 0u);
    if (nameless) {
      EXPECT_EQ(read_file(kept[0]), original);
    }
  }
}

// A lone surrogate and the code units U+FFFF and U+FFFE are refused with FE_INVALID_ARGUMENT. No
// write error is recorded, the file stays byte for byte, and the earlier values remain.
TEST_F(RegStorageTest, TextsTheFileCannotHoldAreRefusedAndTheFileStays) {
  {
    auto suite = make_key(Common::HKEY_LOCAL_MACHINE, kSuite);
    set_string(*suite, u"kept", u"1");
    set_string(*suite, u"v", u"2");
  }
  const std::string before = read_file(kSuiteFile);
  // The text reader refuses these code units in any spelling, so a file
  // holding them would not load again: refused when the value is set (or
  // the name given), before anything changes.
  const char16_t lone_surrogate[] = {u'a', 0xD800, u'b', 0};
  const char16_t noncharacter[] = {0xFFFF, 0};
  const char16_t noncharacter_name[] = {u'n', 0xFFFE, 0};
  struct {
    const char16_t* name;
    const char16_t* text;
  } cases[] = {{u"v", lone_surrogate}, {u"v", noncharacter}, {noncharacter_name, u"x"}};
  for (const auto& c : cases) {
    {
      auto suite = find_key(Common::HKEY_LOCAL_MACHINE, kSuite);
      ASSERT_TRUE(suite);
      std::unique_ptr<RegValue> value;
      // For "v" the value exists, so set() tests the text. The name case has no such value, so
      // create_value() tests the name.
      Common::Error error = suite->open_value(c.name, value);
      if (!error.failed()) error = value->set(RegData::string(c.text));
      else error = suite->create_value(c.name, value);
      EXPECT_EQ(error.code(), Common::FE_INVALID_ARGUMENT);
    }
    // A failure while writing on release would surface here, so this confirms the refused change
    // wrote nothing.
    EXPECT_FALSE(Common::take_registry_write_error().failed());
    EXPECT_EQ(read_file(kSuiteFile), before);
    auto suite = find_key(Common::HKEY_LOCAL_MACHINE, kSuite);
    ASSERT_TRUE(suite);
    std::unique_ptr<RegValue> value;
    ASSERT_FALSE(suite->open_value(u"kept", value).failed());
    RegData data;
    ASSERT_FALSE(value->get(data).failed());
    EXPECT_EQ(data, RegData::string(u"1"));
  }
}

// A directory named like a key file is listed as a subkey that cannot be opened. open_key reports
// FE_READ and leaves the pointer null, but the listing itself does not fail.
TEST_F(RegStorageTest, EntriesThatCannotBeOpenedAreReportedNotFatal) {
  std::filesystem::create_directories("/etc/Norvane/Dir.config");
  auto norvane = find_key(Common::HKEY_LOCAL_MACHINE, u"Software\\Norvane");
  EXPECT_EQ(subkey_names(*norvane), (std::set<std::u16string>{u"<cannot open>"}));
  std::unique_ptr<RegKey> key;
  EXPECT_EQ(norvane->open_key(u"Dir", key).code(), Common::FE_READ);
  EXPECT_FALSE(key);
}

// The home directory is recreated with mode 0755 when a current-user key is made, and the key's
// file appears there on release.
TEST_F(RegStorageTest, HomeDirectoryIsCreatedWhenMissing) {
  std::filesystem::remove_all(kHome);
  {
    auto key = make_key(Common::HKEY_CURRENT_USER, u"k");
    ASSERT_TRUE(key);
  }
  EXPECT_EQ(mode_of(kHome), 0755u);
  EXPECT_TRUE(exists(std::string(kHome) + "/.hkcu_k.config"));
}

}  // namespace

namespace {

// A key and two values whose names differ only in case. Lookups resolve to the first matching
// value in file order, and deleting one uncovers the next.
TEST_F(RegStorageTest, DuplicateNamesResolveToTheFirstInFileOrder) {
  std::filesystem::create_directories(kNorvane);
  write_file(kSuiteFile,
             "<registry name=\"HarborSuite\">"
             "<key name=\"dup\"/>"
             "<value name=\"DUP\" type=\"TString\">first</value>"
             "<value name=\"dup\" type=\"TString\">second</value>"
             "</registry>");
  auto suite = find_key(Common::HKEY_LOCAL_MACHINE, kSuite);
  auto text_of = [&](const char16_t* name) {
    std::unique_ptr<RegValue> value;
    RegData data;
    if (suite->open_value(name, value).failed() || value->get(data).failed()) return std::u16string(u"<none>");
    return std::get<std::u16string>(data.payload);
  };
  EXPECT_EQ(text_of(u"Dup"), u"first");
  ASSERT_FALSE(suite->delete_value(u"dup").failed());
  EXPECT_EQ(text_of(u"dUP"), u"second");
  ASSERT_FALSE(suite->delete_value(u"dup").failed());
  EXPECT_EQ(text_of(u"dup"), u"<none>");
  std::unique_ptr<RegKey> key;
  // The key of the same name still opens after both values are gone: values and subkeys are looked
  // up separately.
  EXPECT_FALSE(suite->open_key(u"DUP", key).failed());
}

}  // namespace
