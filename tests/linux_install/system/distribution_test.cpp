// Distribution table, detection by marker files, kernel check, glibc version.
#include <gtest/gtest.h>

#include <filesystem>

#include "linux_install/base/errors.h"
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

const std::string kShippedTable = std::string(VX_SOURCE_DIR) + "/tests/linux_install/system/fixtures/def_config";

// A system root holding the given marker files.
class FakeSystem {
 public:
  FakeSystem(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& [path, text] : files) write_file(root_.path() + path, text);
    set_system_root_for_tests(root_.path());
  }
  ~FakeSystem() {
    set_system_root_for_tests("");
    reset_distribution_for_tests();
  }

 private:
  TempDir root_;
};

TEST(Distribution, UbuntuIssueIsDetectedWithItsFlagsLoggedAtDebugLevelOnly) {
  FakeSystem system({{"/etc/issue", "Ubuntu 8.04 \\n \\l\n\n"}});
  for (int threshold : {2, 3}) {
    TempLog log(threshold);
    load_distribution_table_for_tests(kShippedTable.c_str());
    const Distribution* d = detected_distribution();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, "ubuntu");
    EXPECT_EQ(d->flags, 0xA0);
    EXPECT_STREQ(distribution_name(), "ubuntu");
    EXPECT_TRUE(distribution_flag(LV_TUNE_CJK_TERMINAL));
    EXPECT_TRUE(distribution_flag(LV_DKMS_NO_CLEAN_KERNEL));
    EXPECT_FALSE(distribution_flag(LV_CHECK_32BIT_PAM));
    EXPECT_FALSE(distribution_flag(LV_MANUAL));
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
  const Case cases[] = {
      {"/etc/mandrake-release", "Mandrake Linux release 10.1 (Official)\n", "mdk10"},
      {"/etc/mandrake-release", "Mandrake Linux release 9.2\n", "mdk"},
      // The text may stand on the second line.
      {"/etc/issue", "\nWelcome to SuSE Linux 9.2 (i586)\n", "suse92"},
      {"/etc/issue", "line one\nline two\nSuSE Linux 9.3\n", nullptr},
  };
  for (const Case& c : cases) {
    FakeSystem system({{c.file, c.text}});
    load_distribution_table_for_tests(kShippedTable.c_str());
    if (c.expected)
      EXPECT_STREQ(distribution_name(), c.expected) << c.text;
    else
      EXPECT_EQ(distribution_name(), nullptr) << c.text;
  }
}

TEST(Distribution, NoMarkerFileMeansNoEntryAndNoFlags) {
  FakeSystem system({});
  load_distribution_table_for_tests(kShippedTable.c_str());
  EXPECT_EQ(detected_distribution(), nullptr);
  EXPECT_EQ(distribution_name(), nullptr);
  for (int flag = 1; flag <= 0x80; flag <<= 1) EXPECT_FALSE(distribution_flag(flag)) << flag;
}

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
  load_distribution_table_for_tests(dir.file("def_config").c_str());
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
  const Distribution* d = detected_distribution();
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
  FakeSystem system({{"/etc/a-release", "has two words in it\n"}});
  load_distribution_table_for_tests(dir.file("def_config").c_str());
  const Distribution* d = detected_distribution();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name, "a");
  EXPECT_EQ(d->substr, "two words");
  EXPECT_EQ(d->flags, 0x05);
}

TEST(Distribution, LaterFlagsLineReplacesEarlierOne) {
  TempDir dir;
  write_file(dir.file("def_config"), "c.flags=LV_MANUAL\nc.flags=LV_FORCE_CPIO\n");
  FakeSystem system({});
  load_distribution_table_for_tests(dir.file("def_config").c_str());
  ASSERT_NE(detected_distribution(), nullptr);
  EXPECT_EQ(detected_distribution()->flags, LV_FORCE_CPIO);
}

TEST(Distribution, TableIsReadFromAPrivateCopyThatIsRemoved) {
  TempDir resources;
  vx_test::write_payload_program(resources.file("vxsetup"), {{"def_config", read_file(kShippedTable)}});
  FakeSystem system({{"/etc/redhat-release", "Fedora Core release 5 (Bordeaux)\n"}});
  reset_payload_for_tests(resources.file("vxsetup").c_str());
  ASSERT_NE(open_resource("def_config"), nullptr);
  auto copies = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/tmp"))
      if (e.path().filename().string().rfind("def_config", 0) == 0) ++n;
    return n;
  };
  int before = copies();
  reset_distribution_for_tests();
  EXPECT_STREQ(distribution_name(), "fc5");
  EXPECT_EQ(copies(), before);
  EXPECT_FALSE(std::filesystem::exists("/tmp/def_config"));
  reset_payload_for_tests();
}

TEST(KernelVersion, OnlyReleasesBefore2418AreRejected) {
  struct Case {
    const char* release;
    bool rejected;
  };
  const Case cases[] = {
      {"2.4.17", true},         {"2.4.18", false},   {"2.6.9-42.ELsmp", false}, {"6.1.0-18-amd64", false},
      {"2.2.30", true},         {"0x2.4.0x12", false},  // hexadecimal 0x12 is 18
      {"2.4.021", true},        // octal 021 is 17
      {"generic", false},       {"2.6", false},      {"", false},
  };
  for (const Case& c : cases) {
    set_kernel_release_for_tests(c.release);
    if (c.rejected)
      EXPECT_THROW(check_kernel_version(), FatalError) << c.release;
    else
      EXPECT_NO_THROW(check_kernel_version()) << c.release;
  }
  set_kernel_release_for_tests(nullptr);
}

TEST(GlibcVersion, ComesFromTheLibcLink) {
  struct Case {
    const char* target;
    const char* version;
  };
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
    EXPECT_EQ(glibc_version(), c.version) << c.target;
    bool logged = log.text().find(std::string("glibc version is: ") + c.version + "\n") != std::string::npos;
    EXPECT_EQ(logged, *c.version != 0) << log.text();
  }
}

TEST(GlibcVersion, NoLinkAndNoRpmToolGivesNothing) {
  Environment env("2.6.18");
  EXPECT_EQ(glibc_version(), "");
  EXPECT_EQ(remembered_glibc_version(), "");
}

}  // namespace
