// Distribution table, detection by os-release and marker files, kernel check, glibc version.
#include <gtest/gtest.h>

#include <gnu/libc-version.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/errors.h"
#include "linux_install/system/distribution.h"
#include "payload/payload.h"
#include "tests/linux_install/system/environment.h"
#include "tests/support/payload_program.h"
#include "tests/support/scratch.h"

using system_test::Environment;
using vx_test::TempDir;
using vx_test::TempLog;
using vx_test::read_file;
using vx_test::write_file;

namespace {

// The marker-file entries of the shipped table (its os-release entries are
// tested with the whole table in tests/linux_install/model/systems_test.cpp).
const std::string kMarkerTable = std::string(VX_SOURCE_DIR) + "/tests/linux_install/system/fixtures/def_config";

// A system root holding the given marker files.
class FakeSystem {
 public:
  // Each path starts with '/', so appending it to the temporary root puts the marker file under
  // that root rather than on the real system.
  FakeSystem(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& [path, text] : files) write_file(root_.path() + path, text);
  }
  // The facts of this system with the distribution table `table` ("" for
  // the payload's).
  std::unique_ptr<SystemFacts> facts(const std::string& table) const {
    SystemFacts::Sources sources;
    sources.root = root_.path();
    // An empty table path selects the table carried in the payload, as the private-copy test below
    // uses.
    sources.table_file = table;
    return std::make_unique<SystemFacts>(std::move(sources));
  }

 private:
  TempDir root_;
};

// Only the kernel release is set; there is no root and no table, which is all check_kernel_version
// needs here.
std::unique_ptr<SystemFacts> with_release(const char* release) {
  SystemFacts::Sources sources;
  sources.kernel_release = release;
  return std::make_unique<SystemFacts>(std::move(sources));
}

TEST(Distribution, UbuntuIssueIsDetectedWithItsFlagsLoggedAtDebugLevelOnly) {
  FakeSystem system({{"/etc/issue", "Ubuntu 8.04 \\n \\l\n\n"}});
  // Detection must give the same answer at both thresholds; only the log line depends on the
  // threshold.
  for (int threshold : {2, 3}) {
    TempLog log(threshold);
    auto facts = system.facts(kMarkerTable);
    const Distribution* d = facts->distribution();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, "ubuntu");
    // 0xA0 is 160 in decimal, the number the log line prints.
    EXPECT_EQ(d->flags, 0xA0);
    EXPECT_STREQ(facts->distribution_name(), "ubuntu");
    EXPECT_TRUE(facts->flag(LV_TUNE_CJK_TERMINAL));
    EXPECT_TRUE(facts->flag(LV_DKMS_NO_CLEAN_KERNEL));
    EXPECT_FALSE(facts->flag(LV_CHECK_32BIT_PAM));
    EXPECT_FALSE(facts->flag(LV_MANUAL));
    bool logged = log.text().find("ubuntu system detected, flags = 160\n") != std::string::npos;
    EXPECT_EQ(logged, threshold == 3);
  }
}

TEST(Distribution, EntriesAreTriedInTableOrder) {
  struct Case {
    const char* file;
    const char* text;
    const char* expected;
  };
  // The first entry of the table whose file and text match names the system; a case with nullptr
  // expects no entry to match.
  const Case cases[] = {
      {"/etc/mandrake-release", "Mandrake Linux release 10.1 (Official)\n", "mdk10"},
      {"/etc/mandrake-release", "Mandrake Linux release 9.2\n", "mdk"},
      // The text may stand on the second line.
      {"/etc/issue", "\nWelcome to SuSE Linux 9.2 (i586)\n", "suse92"},
      {"/etc/issue", "line one\nline two\nSuSE Linux 9.3\n", nullptr},
  };
  for (const Case& c : cases) {
    FakeSystem system({{c.file, c.text}});
    auto facts = system.facts(kMarkerTable);
    if (c.expected)
      EXPECT_STREQ(facts->distribution_name(), c.expected) << c.text;
    else
      EXPECT_EQ(facts->distribution_name(), nullptr) << c.text;
  }
}

TEST(Distribution, NoMarkerFileMeansNoEntryAndNoFlags) {
  FakeSystem system({});
  auto facts = system.facts(kMarkerTable);
  EXPECT_EQ(facts->distribution(), nullptr);
  EXPECT_EQ(facts->distribution_name(), nullptr);
  // The shift runs through 1, 2, 4 … 0x80, so eight single-bit flags are checked.
  for (int flag = 1; flag <= 0x80; flag <<= 1) EXPECT_FALSE(facts->flag(flag)) << flag;
}

// This table mixes the forms the reader must accept: an indented comment, a blank line, an
// upper-case key, flags separated by commas or bars with blanks and empty items, and a tag given
// twice. It also holds lines that must be reported: an unknown key, an empty file value and an
// unknown bare key. DISTR=x is not reported.
TEST(Distribution, TableLinesFollowTheFormatRules) {
  TempDir dir;
  write_file(dir.file("def_config"),
             "  \t# comment\n"
             "\n"
             "a.file=/etc/a-release\n"
             "A.SUBSTR=  text with blanks \t \r\n"
             "a.flags=LV_MANUAL,lv_virtuozzo\n"
             "b.flags= lv_force_cpio|LV_CONFIG_FROM_BOOT ,, LV_DEFAULT |\n"
             "c.flags=LV_MANUAL\n"
             "c.flags=LV_FORCE_CPIO\n"
             "a.color=red\n"
             "d.file=\n"
             "nothing here\n"
             "DISTR=x\n"
             "version=2\n");
  TempLog log;
  FakeSystem system({});
  auto facts = system.facts(dir.file("def_config"));
  (void)facts->distribution();  // the table is read on the first question
  std::string text = log.text();
  EXPECT_NE(text.find("unknown parameter: color\n"), std::string::npos) << text;
  EXPECT_NE(text.find("bad value: d.file=\n"), std::string::npos) << text;
  EXPECT_NE(text.find("unknown parameter: version\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("unknown parameter: DISTR"), std::string::npos) << text;
  // The later lines of a tag report the entry's flags before they apply.
  EXPECT_NE(text.find("Detected a: 0x0000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Detected a: 0x0005\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Detected c: 0x0001\n"), std::string::npos) << text;

  // b has no marker file: it matches at once, as the first entry without one.
  const Distribution* d = facts->distribution();
  // Entry a is skipped because its marker file is absent, so b matches first; c has no file either
  // but comes later.
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name, "b");
  EXPECT_EQ(d->flags, LV_FORCE_CPIO | LV_CONFIG_FROM_BOOT);
}

TEST(Distribution, FlagValuesAndSubstrOfAnEntry) {
  TempDir dir;
  write_file(dir.file("def_config"),
             "a.file=/etc/a-release\n"
             "A.SUBSTR=  two words \t \r\n"
             "a.flags=LV_MANUAL,lv_virtuozzo\n"
             "c.flags=LV_MANUAL\n"
             "c.flags=LV_FORCE_CPIO\n");
  // The text is trimmed of the blanks, tab and carriage return around it, leaving "two words",
  // which is found inside the marker line.
  FakeSystem system({{"/etc/a-release", "has two words in it\n"}});
  auto facts = system.facts(dir.file("def_config"));
  const Distribution* d = facts->distribution();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name, "a");
  EXPECT_EQ(d->substr, "two words");
  // The two flag names, one of them in lower case, are combined into 0x05.
  EXPECT_EQ(d->flags, 0x05);
}

TEST(Distribution, LaterFlagsLineReplacesEarlierOne) {
  TempDir dir;
  // With nothing else in the table, c matches, and only the second flags line counts.
  write_file(dir.file("def_config"), "c.flags=LV_MANUAL\nc.flags=LV_FORCE_CPIO\n");
  FakeSystem system({});
  auto facts = system.facts(dir.file("def_config"));
  ASSERT_NE(facts->distribution(), nullptr);
  EXPECT_EQ(facts->distribution()->flags, LV_FORCE_CPIO);
}

TEST(Distribution, TableIsReadFromAPrivateCopyThatIsRemoved) {
  TempDir resources;
  // A program carrying only a def_config resource, whose contents are the marker table, is written
  // and then used as the payload.
  vx_test::write_payload_program(resources.file("vxsetup"), {{"def_config", read_file(kMarkerTable)}});
  FakeSystem system({{"/etc/redhat-release", "Fedora Core release 5 (Bordeaux)\n"}});
  reset_payload_for_tests(resources.file("vxsetup").c_str());
  ASSERT_NE(open_resource("def_config"), nullptr);
  // Counts the /tmp entries whose names start with "def_config"; rfind(…, 0) == 0 is a prefix
  // test.
  auto copies = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/tmp"))
      if (e.path().filename().string().rfind("def_config", 0) == 0) ++n;
    return n;
  };
  int before = copies();
  auto facts = system.facts("");
  EXPECT_STREQ(facts->distribution_name(), "fc5");
  // The count is unchanged, so any copy made to read the table has been removed by the time the
  // name is known.
  EXPECT_EQ(copies(), before);
  EXPECT_FALSE(std::filesystem::exists("/tmp/def_config"));
  reset_payload_for_tests();
}

// A version in a marker text is found only where it is not part of a
// longer number: Debian 13's "13.0" is not the "3.0" of Debian 3.0.
TEST(Distribution, MarkerTextsMatchOnNumberBoundaries) {
  struct Case {
    const char* file;
    const char* text;
    const char* expected;
  };
  // Reading the cases: a digit next to the text on either side (13.0, 3.01) rejects the match, and
  // so does a preceding "1." (1.3.0). A following ".1" (3.0.1) or a separate word (9.2 2010) still
  // matches.
  const Case cases[] = {
      {"/etc/debian_version", "3.0\n", "deb"},
      {"/etc/debian_version", "13.0\n", nullptr},
      {"/etc/debian_version", "3.01\n", nullptr},
      {"/etc/debian_version", "1.3.0\n", nullptr},
      {"/etc/debian_version", "3.0.1\n", "deb"},
      {"/etc/debian_version", "woody 3.0 (r6)\n", "deb"},
      {"/etc/mandrake-release", "Mandrake Linux release 10.0 (Official)\n", "mdk10"},
      {"/etc/mandrake-release", "Mandrake Linux release 9.2 2010\n", "mdk"},
      {"/etc/issue", "Welcome to SuSE Linux 9.2 (i586)\n", "suse92"},
      {"/etc/issue", "Welcome to SuSE Linux 9.20\n", nullptr},
      {"/etc/vmware-release", "VMware ESX Server 3.5.0\n", "esx3"},
      {"/etc/issue", "Ubuntu 22.04.4 LTS \\n \\l\n", "ubuntu"},
  };
  for (const Case& c : cases) {
    FakeSystem system({{c.file, c.text}});
    auto facts = system.facts(kMarkerTable);
    if (c.expected)
      EXPECT_STREQ(facts->distribution_name(), c.expected) << c.text;
    else
      EXPECT_EQ(facts->distribution_name(), nullptr) << c.text;
  }
}

// os-release is read before the marker files, in the forms its format
// allows: quoted or not, comments and blank lines, /usr/lib/os-release where
// /etc has none. Only entries whose file is /etc/os-release use it.
TEST(Distribution, OsReleaseComesBeforeTheMarkerFiles) {
  TempDir dir;
  // Entry old matches the /etc/issue written in every case, so it is the answer whenever no
  // os-release entry fits. The three os-release entries give the key=value pairs they need.
  write_file(dir.file("def_config"),
             "old.file=/etc/issue\n"
             "old.substr=Linux\n"
             "old.flags=LV_MANUAL\n"
             "new9.file=/etc/os-release\n"
             "new9.substr=ID=new VERSION_ID=9\n"
             "new9.flags=LV_DKMS_NO_CLEAN_KERNEL\n"
             "base9.file=/etc/os-release\n"
             "base9.substr=ID=base VERSION_ID=9\n"
             "base9.flags=LV_CONFIG_FROM_BOOT\n"
             "server.file=/etc/os-release\n"
             "server.substr=ID=new VERSION_ID=8 VARIANT_ID=server\n"
             "server.flags=LV_FORCE_CPIO\n");
  struct Case {
    const char* path;
    const char* text;
    const char* expected;
  };
  // Reading the cases: VERSION_ID 9.3 and 9.1 match 9 but 19 does not; an ID_LIKE word can match
  // when the ID does not; the system's own ID wins over ID_LIKE even though new9 comes earlier in
  // the table; and a VARIANT_ID must match as well.
  const Case cases[] = {
      {"/etc/os-release", "ID=new\nVERSION_ID=9\n", "new9"},
      {"/etc/os-release", "# comment\n\n  ID=\"new\"  \nVERSION_ID='9.3'\r\n", "new9"},
      {"/etc/os-release", "ID=new\nVERSION_ID=\"9\\\"x\"\n", "new9"},  // 9"x: still 9
      {"/etc/os-release", "ID=new\nVERSION_ID=19\n", "old"},             // no 19: the marker file
      {"/etc/os-release", "ID=derived\nID_LIKE=\"other base\"\nVERSION_ID=9.1\n", "base9"},
      {"/etc/os-release", "ID=base\nID_LIKE=new\nVERSION_ID=9\n", "base9"},  // its own ID first
      {"/etc/os-release", "ID=new\nVERSION_ID=8.2\nVARIANT_ID=server\n", "server"},
      {"/etc/os-release", "ID=new\nVERSION_ID=8.2\nVARIANT_ID=desktop\n", "old"},
      {"/usr/lib/os-release", "ID=new\nVERSION_ID=9\n", "new9"},
      {"/etc/os-release", "", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempLog log(2);
    FakeSystem system({{c.path, c.text}, {"/etc/issue", "Some Linux\n"}});
    auto facts = system.facts(dir.file("def_config"));
    EXPECT_STREQ(facts->distribution_name(), c.expected);
  }
  // ID_LIKE comes last in this file, yet the debug line prints ID, VERSION_ID and ID_LIKE in that
  // order with the quotes removed.
  FakeSystem system({{"/etc/os-release", "ID=\"derived\"\nVERSION_ID=\"9\"\nID_LIKE=\"base\"\n"}});
  TempLog log(2);
  auto facts = system.facts(dir.file("def_config"));
  EXPECT_STREQ(facts->distribution_name(), "base9");
  EXPECT_NE(log.text().find("os-release: ID=derived VERSION_ID=9 ID_LIKE=base\n"), std::string::npos) << log.text();
}

TEST(KernelVersion, OnlyReleasesBefore2418AreRejected) {
  struct Case {
    const char* release;
    bool rejected;
  };
  // Numbers are read with C base prefixes, as the hex and octal cases show. A release that does
  // not give three numbers ("generic", "2.6", "") is not rejected.
  const Case cases[] = {
      {"2.4.17", true},         {"2.4.18", false},   {"2.6.9-42.ELsmp", false}, {"6.1.0-18-amd64", false},
      {"2.2.30", true},         {"0x2.4.0x12", false},  // hexadecimal 0x12 is 18
      {"2.4.021", true},        // octal 021 is 17
      {"generic", false},       {"2.6", false},      {"", false},
  };
  for (const Case& c : cases) {
    if (c.rejected)
      EXPECT_THROW(with_release(c.release)->check_kernel_version(), FatalError) << c.release;
    else
      EXPECT_NO_THROW(with_release(c.release)->check_kernel_version()) << c.release;
  }
}

TEST(GlibcVersion, ComesFromTheLibcLink) {
  struct Case {
    const char* target;
    const char* version;
  };
  // The version is the text between "libc-" and ".so". A target without that form, or with nothing
  // between the two, gives "".
  const Case cases[] = {
      {"libc-2.7.so", "2.7"},
      {"libc-2.3.4.so", "2.3.4"},
      {"x86_64-linux-gnu/libc.so.6", ""},
      {"libc-.so", ""},
      {"libc.so", ""},
  };
  for (const Case& c : cases) {
    TempLog log;
    Environment env("2.6.18", c.target);
    EXPECT_EQ(env.facts().glibc_version(), c.version) << c.target;
    bool logged = log.text().find(std::string("glibc version is: ") + c.version + "\n") != std::string::npos;
    // *c.version != 0 means the expected version is non-empty; the log line must appear exactly
    // then.
    EXPECT_EQ(logged, *c.version != 0) << log.text();
  }
}

TEST(GlibcVersion, NoLinkAndNoRpmToolGivesNothing) {
  Environment env("2.6.18");
  // With no link and no rpm tool, the remembered version is empty as well.
  EXPECT_EQ(env.facts().glibc_version(), "");
  EXPECT_EQ(env.facts().remembered_glibc_version(), "");
}

// The running C library answers first, on every system: a regular file or
// a multiarch path for libc.so.6 no longer hides the version.
TEST(GlibcVersion, TheRunningLibraryAnswersFirst) {
  {
    // With nullptr as the third argument the answer is the real gnu_get_libc_version(), and with
    // "2.36" it is "2.36". In neither case is the link's 2.3.1 used.
    Environment env("6.1.0-18-amd64", "libc-2.3.1.so", nullptr);
    TempLog log;
    EXPECT_EQ(env.facts().glibc_version(), gnu_get_libc_version());
    EXPECT_NE(log.text().find(std::string("glibc version is: ") + gnu_get_libc_version() + "\n"), std::string::npos)
        << log.text();
  }
  Environment env("6.1.0-18-amd64", "libc-2.3.1.so", "2.36");
  EXPECT_EQ(env.facts().glibc_version(), "2.36");
}

// Where the running library gives no answer and rpm owns "/lib/libc.so.6":
// rpm names the package, "glibc-VERSION-RELEASE.ARCH", and the version ends
// where the release begins.
TEST(GlibcVersion, RpmAnswerIsCutAtTheRelease) {
  struct Case {
    const char* answer;
    int status;
    const char* version;
  };
  // The version runs from after "glibc-" up to the next '-', or to the end when there is none. A
  // non-zero exit status, or an answer without the package form, gives "".
  const Case cases[] = {
      {"glibc-2.34-60.el9.noarch", 0, "2.34"},
      {"glibc-2.28-236.el8_9.12.x86_64", 0, "2.28"},
      {"glibc-2.3.4", 0, "2.3.4"},
      {"glibc-2.34-60.el9.noarch", 1, ""},  // rpm failed
      {"file /lib/libc.so.6 is not owned by any package", 0, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Environment env("5.14.0-427.el9.x86_64");
    std::string libc = env.root().file("lib/libc.so.6");
    // Making libc.so.6 a regular file leaves no link target to read the version from.
    write_file(libc, "not a link: a regular file");
    // Answers only for exactly that file.
    write_file(env.root().file("bin/rpm"), std::string("#!/bin/sh\n[ \"$1\" = -qf ] && [ \"$2\" = '") + libc +
                                               "' ] || exit 9\necho '" + c.answer + "'\nexit " +
                                               std::to_string(c.status) + "\n");
    // The script must be executable for the lookup to run it; in every case it exits 9 unless it
    // is asked -qf about exactly this path.
    ASSERT_EQ(chmod(env.root().file("bin/rpm").c_str(), 0755), 0);
    EXPECT_EQ(env.facts().glibc_version(), c.version);
  }
}

}  // namespace
