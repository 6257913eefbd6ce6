// What a registry file may lose, and must not: characters beyond U+FFFF,
// texts other XML tools must read, the file's mode and owner, key names that
// become file names, symbolic links, damaged files, the lock wait, the
// temporary files of killed writers and the words of the errors.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "registry/reg_file.h"
#include "tests/registry/reg_test_util.h"

using Common::RegData;
using Common::RegKey;
using Common::RegValue;
using namespace regtest;

namespace {

using RegSafetyTest = RegistrySandbox;

const std::u16string kSuite = u"Software\\Norvane\\HarborSuite";
const std::string kSuiteFile = "/etc/Norvane/HarborSuite.config";
// The exact bytes every written file is expected to start with: a three-byte lead, the XML
// declaration naming UTF-8, and a CRLF line end.
const std::string kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

// Creates the key path from the local machine root, then creates the value, which adds a reference
// when the name exists, and sets it; the first failure is returned so callers can check both its
// code and its description.
Common::Error store(const std::u16string& key_path, const std::u16string& name, const RegData& data) {
  auto machine = root(Common::HKEY_LOCAL_MACHINE);
  std::unique_ptr<RegKey> key;
  Common::Error error = Common::create_key_path(*machine, key_path, key);
  if (error.failed()) return error;
  std::unique_ptr<RegValue> value;
  error = key->create_value(name, value);
  if (error.failed()) return error;
  return value->set(data);
}

// Any failure along the way leaves the placeholder text, so a comparison with the expected data
// fails visibly instead of matching a default; the result of get is discarded on purpose.
RegData load(const std::u16string& key_path, const std::u16string& name) {
  auto key = find_key(Common::HKEY_LOCAL_MACHINE, key_path);
  std::unique_ptr<RegValue> value;
  RegData data = RegData::string(u"<cannot be read>");
  if (key && !key->open_value(name, value).failed()) (void)value->get(data).failed();
  return data;
}

// The two other XML readers of this machine: xmllint and Python's parser.
bool xmllint_reads(const std::string& path) {
  // std::system returns 0 only when xmllint exits with 0, that is, when it parsed the file; its
  // messages are thrown away.
  return std::system(("xmllint --noout " + path + " 2>/dev/null").c_str()) == 0;
}
bool python_reads(const std::string& path) {
  // minidom raises on a parse error, which makes python3 exit non-zero and the check fail.
  return std::system(("/usr/bin/python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' " +
                      path + " 2>/dev/null")
                         .c_str()) == 0;
}

struct StoredCase {
  const char* what;
  RegData data;
  // Compared byte for byte inside the whole expected file, so indentation, CRLF ends and escaping
  // all count.
  std::string element;  // the value's element as written
};

class StoredTexts : public RegSafetyTest, public testing::WithParamInterface<StoredCase> {};

TEST_P(StoredTexts, ReadBackAndOtherReadersTakeTheFile) {
  const StoredCase& c = GetParam();
  // One store must produce exactly the head, one registry element and the value's element; the
  // read back uses "note" to show the lookup ignores case, and both outside parsers must accept
  // the bytes.
  ASSERT_FALSE(store(kSuite, u"Note", c.data).failed()) << c.what;
  EXPECT_EQ(read_file(kSuiteFile), kHead + "<registry name=\"HarborSuite\">\r\n" + c.element + "</registry>\r\n")
      << c.what;
  EXPECT_EQ(load(kSuite, u"note"), c.data) << c.what;
  EXPECT_TRUE(xmllint_reads(kSuiteFile)) << c.what << "\n" << read_file(kSuiteFile);
  EXPECT_TRUE(python_reads(kSuiteFile)) << c.what << "\n" << read_file(kSuiteFile);
}

// The expected forms: a character beyond U+FFFF as one four-byte sequence, not two halves; a list
// in CDATA, with its strings joined by CRLF, where a "]]>" inside a string is split by closing the
// section after "a]]" and opening a new one at ">b"; the same text in a plain string written as
// "]]&gt;"; and tab, CR and LF as character references, since an XML reader would otherwise fold a
// literal CR LF into LF.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoredTexts,
    testing::Values(
        StoredCase{"a character beyond U+FFFF is one four-byte sequence", RegData::string(u"backup \u2713 done \U0001F600"),
                   "\t<value name=\"Note\" refcount=\"1\" type=\"TString\">\r\n"
                   "\t\tbackup \xE2\x9C\x93 done \xF0\x9F\x98\x80\r\n\t</value>\r\n"},
        StoredCase{"CDATA end inside a list is split across two sections",
                   RegData::multi_string({u"a]]>b", u"\U0001F600"}),
                   "\t<value name=\"Note\" refcount=\"1\" type=\"TMultiString\">\r\n"
                   "\t\t<![CDATA[a]]]]><![CDATA[>b\r\n\xF0\x9F\x98\x80]]>\r\n\t</value>\r\n"},
        StoredCase{"CDATA end in one line", RegData::string(u"x]]>y"),
                   "\t<value name=\"Note\" refcount=\"1\" type=\"TString\">\r\n\t\tx]]&gt;y\r\n\t</value>\r\n"},
        StoredCase{"tab, CR and LF are kept", RegData::string(u"a\tb\r\nc"),
                   "\t<value name=\"Note\" refcount=\"1\" type=\"TString\">\r\n\t\ta&#9;b&#13;&#10;c\r\n\t</value>\r\n"}));

struct RefusedCase {
  const char* what;
  RegData data;
  // Only a fragment of the description is matched, so the check pins the code point and its kind,
  // not the whole message.
  const char* named;  // in the error's words
};

class RefusedTexts : public RegSafetyTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTexts, AtSetWithTheFileUnchanged) {
  // set must refuse the text with FE_INVALID_ARGUMENT before anything is written: the file stays
  // byte for byte as it was and the old value still reads back.
  const RefusedCase& c = GetParam();
  ASSERT_FALSE(store(kSuite, u"Note", RegData::string(u"before")).failed());
  const std::string before = read_file(kSuiteFile);
  {
    auto key = find_key(Common::HKEY_LOCAL_MACHINE, kSuite);
    std::unique_ptr<RegValue> value;
    ASSERT_FALSE(key->open_value(u"Note", value).failed());
    Common::Error error = value->set(c.data);
    EXPECT_EQ(error.code(), Common::FE_INVALID_ARGUMENT) << c.what;
    EXPECT_NE(error.description().find(c.named), std::string::npos) << error.description();
  }
  EXPECT_EQ(read_file(kSuiteFile), before) << c.what;
  EXPECT_EQ(load(kSuite, u"Note"), RegData::string(u"before"));
  // A name holding it is refused before any key or value is made.
  std::u16string bad_name = u"k";
  // For a list the offending text is the last string, which is where each list case puts it.
  if (const auto* text = std::get_if<RegData::TString>(&c.data.payload)) bad_name += *text;
  if (const auto* list = std::get_if<RegData::TMultiString>(&c.data.payload)) bad_name += list->back();
  // The bad name sits under a new level, New, inside the file; the unchanged file afterwards shows
  // New was not created either, so the check of the name comes before any key is made.
  EXPECT_EQ(store(kSuite + u"\\New\\" + bad_name, u"n", RegData::string(u"x")).code(), Common::FE_INVALID_ARGUMENT);
  EXPECT_EQ(read_file(kSuiteFile), before) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedTexts,
    testing::Values(RefusedCase{"lone high surrogate", RegData::string(std::u16string(u"a") + char16_t(0xD83D) + u"b"),
                                "U+D83D (a lone surrogate"},
                    RefusedCase{"lone low surrogate", RegData::string(std::u16string(1, char16_t(0xDE00))), "U+DE00"},
                    RefusedCase{"pair the wrong way round",
                                RegData::string(std::u16string{char16_t(0xDE00), char16_t(0xD83D)}), "U+DE00"},
                    RefusedCase{"control character", RegData::string(u"a\u0001b"), "U+0001 (a control character"},
                    RefusedCase{"escape", RegData::string(u"\u001b[0m"), "U+001B"},
                    RefusedCase{"noncharacter", RegData::string(u"\uFFFE"), "U+FFFE (a noncharacter"},
                    RefusedCase{"in the second string of a list",
                                RegData::multi_string({u"fine", std::u16string(1, char16_t(0xD800))}), "U+D800"}));

TEST_F(RegSafetyTest, EarlierWritersPairsAndControlCharactersStillRead) {
  // Reading is more lenient than writing: the reader joins two three-byte halves into U+1F600 and
  // accepts a control character that set refuses.
  std::filesystem::create_directories(kNorvane);
  // An earlier writer stored U+1F600 as two three-byte halves; a hand-made
  // file holds a control character that no XML tool accepts.
  const std::string old_file = kHead +
                               "<registry name=\"HarborSuite\">\r\n"
                               "\t<value name=\"Note\" refcount=\"1\" type=\"TString\">\r\n"
                               "\t\tdone \xED\xA0\xBD\xED\xB8\x80\r\n\t</value>\r\n"
                               "\t<value name=\"Bell\" refcount=\"1\" type=\"TString\">\r\n"
                               "\t\ta&#7;b\r\n\t</value>\r\n"
                               "</registry>\r\n";
  write_file(kSuiteFile, old_file);
  EXPECT_FALSE(xmllint_reads(kSuiteFile));  // the reason set refuses such texts
  EXPECT_EQ(load(kSuite, u"Note"), RegData::string(u"done \U0001F600"));
  EXPECT_EQ(load(kSuite, u"Bell"), RegData::string(u"a\u0007b"));
  // The next write stores the sound form and keeps the rest.
  ASSERT_FALSE(store(kSuite, u"Other", RegData::string(u"1")).failed());
  std::string bytes = read_file(kSuiteFile);
  // The rewrite stores Note in the four-byte form, and no bytes of the old high half, as they
  // appear in old_file, remain anywhere.
  EXPECT_NE(bytes.find("\t\tdone \xF0\x9F\x98\x80\r\n"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("\xED\xA0"), std::string::npos) << bytes;
  EXPECT_EQ(load(kSuite, u"Note"), RegData::string(u"done \U0001F600"));
  EXPECT_EQ(load(kSuite, u"Bell"), RegData::string(u"a\u0007b"));
}

// ---------------------------------------------------------------- mode and owner

struct ModeCase {
  const char* what;
  bool existing;          // the file is there before the write
  unsigned mode;          // its mode, or the other files' modes below
  // Owner and group given to an existing file before the write; after it the same ids are
  // expected, and a new file is expected to belong to uid and gid 0.
  uid_t uid;
  gid_t gid;
  std::vector<unsigned> others;  // modes of the directory's other registry files
  // The permission bits expected after the store.
  unsigned expected_mode;
};

class FileModes : public RegSafetyTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(FileModes, KeptOrTakenFromTheDirectory) {
  // An existing file keeps its mode, odd bits included, and its owner across the rewrite; a new
  // file gets 0644 when it is alone and otherwise a mode that in every case equals the bitwise AND
  // of the other registry files' modes, for example 0640 & 0604 = 0600.
  const ModeCase& c = GetParam();
  std::filesystem::create_directories(kNorvane);
  for (size_t i = 0; i < c.others.size(); ++i) {
    std::string other = "/etc/Norvane/Other" + std::to_string(i) + ".config";
    write_file(other, "<registry name=\"Other\"/>");
    ASSERT_EQ(chmod(other.c_str(), c.others[i]), 0);
  }
  write_file("/etc/Norvane/not-a-key.txt", "");
  // If this 0600 file counted, the cases expecting 0644 beside other files would get 0600, so
  // those cases show that only registry files are consulted.
  ASSERT_EQ(chmod("/etc/Norvane/not-a-key.txt", 0600), 0);  // not a registry file: no say
  if (c.existing) {
    write_file(kSuiteFile, "<registry name=\"HarborSuite\"/>");
    ASSERT_EQ(chown(kSuiteFile.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(kSuiteFile.c_str(), c.mode), 0);
  }
  ASSERT_FALSE(store(kSuite, u"Secret", RegData::string(u"s3cret")).failed());
  struct stat st;
  // lstat so that a link in place of the file would be seen as a link and not followed.
  ASSERT_EQ(lstat(kSuiteFile.c_str(), &st), 0);
  // The 07777 mask keeps the permission bits together with the setuid, setgid and sticky bits and
  // drops the file type.
  EXPECT_EQ(st.st_mode & 07777, c.expected_mode) << c.what;
  EXPECT_EQ(st.st_uid, c.existing ? c.uid : 0u) << c.what;
  EXPECT_EQ(st.st_gid, c.existing ? c.gid : 0u) << c.what;
  EXPECT_EQ(load(kSuite, u"Secret"), RegData::string(u"s3cret"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileModes,
    testing::Values(ModeCase{"a file kept 0600 stays 0600", true, 0600, 0, 0, {}, 0600},
                    ModeCase{"a user's file stays the user's", true, 0640, 1234, 5678, {}, 0640},
                    ModeCase{"odd bits are kept too", true, 0604, 0, 0, {0600}, 0604},
                    ModeCase{"a new file alone gets 0644", false, 0, 0, 0, {}, 0644},
                    ModeCase{"a new file beside 0644 files gets 0644", false, 0, 0, 0, {0644, 0644}, 0644},
                    ModeCase{"a new file beside 0600 files gets 0600", false, 0, 0, 0, {0644, 0600}, 0600},
                    ModeCase{"the strictest of the others", false, 0, 0, 0, {0640, 0604}, 0600}));

// ---------------------------------------------------------------- key names

TEST_F(RegSafetyTest, KeyNamesThatNarrowingWouldChangeAreRefused) {
  // Keys straight below the mounted directory become file names, written one byte per character: a
  // name that would change in that narrowing, a character above U+00FF or "/", is refused with
  // RE_CANNOT_HOLD naming the first offending code point, A.config stays unchanged and no other
  // regular file appears.
  ASSERT_FALSE(store(u"Software\\Norvane\\A", u"v", RegData::string(u"A's")).failed());
  const std::string a_file = read_file("/etc/Norvane/A.config");
  struct {
    const char16_t* name;
    const char* shown;
  } refused[] = {{u"\u0141", "U+0141"}, {u"\u65E5\u672C", "U+65E5"}, {u"x/y", "U+002F"}};
  for (const auto& c : refused) {
    Common::Error error = store(u"Software\\Norvane\\" + std::u16string(c.name), u"v", RegData::string(u"x"));
    EXPECT_EQ(error.code(), Common::RE_CANNOT_HOLD);
    EXPECT_NE(error.description().find(c.shown), std::string::npos) << error.description();
  }
  EXPECT_EQ(read_file("/etc/Norvane/A.config"), a_file);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(kNorvane)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  // Below the file, in the file's elements, any name is kept as it is.
  ASSERT_FALSE(store(u"Software\\Norvane\\A\\\u65E5\u672C", u"\u0141", RegData::string(u"y")).failed());
  EXPECT_EQ(load(u"Software\\Norvane\\A\\\u65E5\u672C", u"\u0141"), RegData::string(u"y"));
  // A name of one-byte characters reads back as itself.
  ASSERT_FALSE(store(u"Software\\Norvane\\Caf\u00e9", u"v", RegData::string(u"z")).failed());
  EXPECT_TRUE(exists("/etc/Norvane/Caf\xE9.config"));
  EXPECT_EQ(load(u"Software\\Norvane\\Caf\u00e9", u"v"), RegData::string(u"z"));
}

// ---------------------------------------------------------------- links

TEST_F(RegSafetyTest, SymbolicLinksAreRefusedNotFollowed) {
  // A registry file that is a symbolic link, whether its target exists or not, is refused with
  // RE_SYMBOLIC_LINK on both read and write; the link stays a link, its target keeps its bytes and
  // the missing target is never created.
  std::filesystem::create_directories(kNorvane);
  const std::string target = "/tmp/vx-link-target.config";
  const std::string target_bytes = "<registry name=\"Linked\"><value name=\"v\" type=\"TString\">1</value></registry>";
  write_file(target, target_bytes);
  ASSERT_EQ(symlink(target.c_str(), "/etc/Norvane/Linked.config"), 0);
  ASSERT_EQ(symlink("/tmp/vx-nowhere.config", "/etc/Norvane/Dangling.config"), 0);
  for (const char16_t* name : {u"Linked", u"Dangling"}) {
    uint32_t code = 0;
    EXPECT_FALSE(find_key(Common::HKEY_LOCAL_MACHINE, u"Software\\Norvane\\" + std::u16string(name), &code));
    EXPECT_EQ(code, Common::RE_SYMBOLIC_LINK);
    Common::Error error = store(u"Software\\Norvane\\" + std::u16string(name), u"v", RegData::string(u"2"));
    EXPECT_EQ(error.code(), Common::RE_SYMBOLIC_LINK);
    EXPECT_NE(error.description().find("symbolic link"), std::string::npos) << error.description();
  }
  struct stat st;
  ASSERT_EQ(lstat("/etc/Norvane/Linked.config", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(target), target_bytes);
  EXPECT_FALSE(exists("/tmp/vx-nowhere.config"));
  std::filesystem::remove(target);
  // Writing never replaces a link either, even one made after the load.
  const std::string file = "/etc/Norvane/Late.config";
  // A write to a plain path succeeds with code 0; once a link takes the path's place, the same
  // call refuses instead of replacing the link or writing through it.
  EXPECT_EQ(Common::Registry::write_file_atomically(file, "a").code(), 0u);
  std::filesystem::remove(file);
  ASSERT_EQ(symlink("/tmp/vx-late.config", file.c_str()), 0);
  EXPECT_EQ(Common::Registry::write_file_atomically(file, "b").code(), Common::RE_SYMBOLIC_LINK);
  EXPECT_FALSE(exists("/tmp/vx-late.config"));
}

// ---------------------------------------------------------------- damaged files

TEST_F(RegSafetyTest, DamagedFileIsRefusedByDefault) {
  // The value element is never closed, so the file cannot be parsed and find_key fails with
  // RE_DAMAGED_FILE.
  std::filesystem::create_directories(kNorvane);
  const std::string garbage = "<registry name=\"HarborSuite\">\n<value name=\"v\">unterminated";
  write_file(kSuiteFile, garbage);
  uint32_t code = 0;
  EXPECT_FALSE(find_key(Common::HKEY_LOCAL_MACHINE, kSuite, &code));
  EXPECT_EQ(code, Common::RE_DAMAGED_FILE);
  // What the installer meets: a clear error, and nothing replaced.
  Common::Error error = store(kSuite, u"v", RegData::string(u"new"));
  EXPECT_EQ(error.code(), Common::RE_DAMAGED_FILE);
  EXPECT_EQ(error.description(),
            "the registry file cannot be read as a registry document: " + kSuiteFile + ": error in line 2, column 29");
  // The store refused the damaged file, so its bytes stay as they were, no temporary file is left
  // beside it, and no notice is queued for take_damaged_file_notices.
  EXPECT_EQ(read_file(kSuiteFile), garbage);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(kNorvane)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  EXPECT_TRUE(Common::take_damaged_file_notices().empty());
}

// ---------------------------------------------------------------- lock, temporaries, error words

TEST_F(RegSafetyTest, OneLockWaitPerOperationInWordsThatSayWhy) {
  // A child takes the file lock and holds it until told through the done pipe; the parent waits on
  // the ready pipe so the timing starts only once the lock is held.
  ASSERT_FALSE(store(kSuite, u"v", RegData::string(u"1")).failed());
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t holder = fork();
  if (holder == 0) {
    std::unique_ptr<Common::Registry::FileLock> lock;
    if (Common::Registry::FileLock::acquire(kSuiteFile, lock).failed()) _exit(1);
    (void)!write(ready[1], "r", 1);
    char c;
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  Common::Registry::set_lock_timeout_ms(1200);
  // create_key_path first looks the key up, then would create it: one wait.
  // Two waits would take 2.4 s; the margin below that is for a loaded
  // machine.
  auto start = std::chrono::steady_clock::now();
  Common::Error error = store(kSuite + u"\\Deeper", u"v", RegData::string(u"2"));
  auto waited = std::chrono::steady_clock::now() - start;
  // The description gives the wait and the lock's path, which is the registry file's path with
  // ".lock" added.
  EXPECT_EQ(error.code(), Common::RE_CANNOT_LOCK);
  EXPECT_GE(waited, std::chrono::milliseconds(1200));
  EXPECT_LT(waited, std::chrono::milliseconds(2200));
  EXPECT_EQ(error.description(), "cannot lock the registry file: timed out after 1200 ms: another process holds the lock " +
                                     kSuiteFile + ".lock");
  // The timeout is set through a static call, so it is put back to 10000 ms rather than left at
  // 1200 ms for what follows, before the holder is released and reaped.
  Common::Registry::set_lock_timeout_ms(10000);
  (void)!write(done[1], "d", 1);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RegSafetyTest, PermissionDeniedIsCalledSo) {
  ASSERT_FALSE(store(kSuite, u"v", RegData::string(u"1")).failed());
  // The file is owned by root and now readable only by its owner, so the child below, once it has
  // changed its user, can neither read it nor write the directory.
  ASSERT_EQ(chmod(kSuiteFile.c_str(), 0600), 0);
  // A user who may read neither the file nor write the directory.
  int status = run_in_child([] {
    // The group is changed first, since after setuid the process would no longer be allowed to
    // call setgid; the return values 2, 3 and 4 tell which step failed.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    uint32_t code = 0;
    auto key = find_key(Common::HKEY_LOCAL_MACHINE, kSuite, &code);
    if (key || code != Common::FE_ACCESS_DENIED) return 3;
    auto machine = root(Common::HKEY_LOCAL_MACHINE);
    std::unique_ptr<RegKey> out;
    Common::Error error = machine->open_key(kSuite, out);
    // The description must be the plain words followed by the system's text for EACCES.
    return error.description() == std::string("access denied: ") + std::strerror(EACCES) ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(RegSafetyTest, TemporariesOfDeadWritersGoUnderTheLock) {
  // Temporary names are the file's path, ".tmp-", a process id, a dash and a suffix: a load under
  // the lock removes this file's temporaries whose process has ended and those with no id, but
  // keeps those of a running process (1 here) and of this process, and never touches another
  // file's.
  ASSERT_FALSE(store(kSuite, u"v", RegData::string(u"1")).failed());
  // The child is forked and reaped at once, so its id belongs to a process that has ended.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string stem = kSuiteFile + ".tmp-";
  const std::string of_dead = stem + std::to_string(dead) + "-00aa11bb22cc";
  const std::string of_live = stem + "1-00aa11bb22cc";  // the sandbox's first process runs
  const std::string of_ours = stem + std::to_string(getpid()) + "-00aa11bb22cc";
  const std::string of_old_writer = stem + "00aa11bb22cc";  // no pid: an earlier version's
  const std::string other_file = "/etc/Norvane/Other.config.tmp-" + std::to_string(dead) + "-00aa11bb22cc";
  for (const auto& path : {of_dead, of_live, of_ours, of_old_writer, other_file}) write_file(path, "partial");
  EXPECT_EQ(load(kSuite, u"v"), RegData::string(u"1"));
  EXPECT_FALSE(exists(of_dead));
  EXPECT_FALSE(exists(of_old_writer));
  EXPECT_TRUE(exists(of_live));
  EXPECT_TRUE(exists(of_ours));
  EXPECT_TRUE(exists(other_file));  // another file's, under another lock
}

}  // namespace
