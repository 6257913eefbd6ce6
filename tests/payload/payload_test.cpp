// The process-wide payload: program path, archive location, resources.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/ustring.h"
#include "payload/payload.h"
#include "payload/zip_file.h"
#include "temp_dir.h"
#include "zip_fixture.h"

namespace {

std::string read_all(Common::si_file& stream) {
  std::string out(static_cast<size_t>(stream.size()), '\0');
  uint32_t got = 0;
  Common::read_fully(stream, out.data(), static_cast<uint32_t>(out.size()), got);
  out.resize(got);
  return out;
}

class PayloadTest : public testing::Test {
 protected:
  void TearDown() override { reset_payload_for_tests(); }

  // A program file: some code, the archive, then section tables.
  std::string make_program(const std::string& name, const std::vector<zip_fixture::Entry>& entries) {
    std::string path = dir_ / name;
    write_file(path, std::string("\x7F" "ELF", 4) + zip_fixture::filler(3000) + zip_fixture::build(entries) +
                         zip_fixture::filler(4000, 'y'));
    return path;
  }
  TempDir dir_;
};

struct CompanionCase {
  std::u16string program;
  std::u16string companion;
};

class CompanionName : public testing::TestWithParam<CompanionCase> {};

TEST_P(CompanionName, TheLastDotOfTheWholePathCounts) {
  EXPECT_EQ(companion_payload_name(GetParam().program), GetParam().companion);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompanionName,
                         testing::Values(CompanionCase{u"/opt/setup.d/setup", u"/opt/setup.dat"},
                                         CompanionCase{u"/opt/setup", u"/opt/setup.dat"},
                                         CompanionCase{u"/opt/setup.bin", u"/opt/setup.dat"},
                                         CompanionCase{u"/opt/a.b/setup.run", u"/opt/a.b/setup.dat"},
                                         CompanionCase{u".setup", u".setup.dat"},
                                         CompanionCase{u"", u".dat"}));

TEST_F(PayloadTest, ProgramPathIsTheRunningExecutable) {
  reset_payload_for_tests();
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string path = program_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  char resolved[4096];
  ASSERT_NE(::realpath(path.c_str(), resolved), nullptr);
  EXPECT_STREQ(resolved, exe);
  EXPECT_EQ(program_path(), program_path());  // cached
}

TEST_F(PayloadTest, HighBytesOfThePathBecomePrivateUseUnits) {
  reset_payload_for_tests("/opt/s\xE9tup\x80z");
  EXPECT_EQ(program_path_utf16(), std::u16string(u"/opt/s\uF8E9tup\uF880z"));
}

TEST_F(PayloadTest, ArchiveInTheProgramIsFoundAfterItsCode) {
  std::string program = make_program("setup", {{.name = "install.xml", .data = "<x/>"}});
  reset_payload_for_tests(program.c_str());
  Common::zip_file* archive = payload_archive();
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->archive_offset(), 3004u);
  auto member = open_payload_member(u"INSTALL.XML");
  ASSERT_TRUE(member);
  EXPECT_EQ(read_all(*member), "<x/>");
  EXPECT_FALSE(open_payload_member(u"missing"));
  EXPECT_EQ(payload_archive(), archive);
}

// A directory under /tmp is one others may add names to: a companion file
// there could be anyone's. (Companion files in directories that pass the
// rule: payload/trust_sandbox_test.cpp.)
TEST_F(PayloadTest, CompanionFileWhereOthersMayWriteIsIgnored) {
  vx_test::TempLog log;
  std::string program = make_program("setup.bin", {{.name = "install.xml", .data = "inside"}});
  write_file(dir_ / "setup.dat", zip_fixture::build({{.name = "install.xml", .data = "companion"}}));
  reset_payload_for_tests(program.c_str());
  auto member = open_payload_member(u"install.xml");
  ASSERT_TRUE(member);
  EXPECT_EQ(read_all(*member), "inside");
  EXPECT_EQ(payload_archive()->archive_offset(), 3004u);
  EXPECT_EQ(log.text(), "Ignoring the companion payload file " + (dir_ / "setup.dat") +
                            ": /tmp is writable by others; the payload is used\n");
}

TEST_F(PayloadTest, NoArchiveFileMeansNoPayload) {
  reset_payload_for_tests((dir_ / "absent").c_str());
  EXPECT_EQ(payload_archive(), nullptr);
  EXPECT_FALSE(open_payload_member(u"install.xml"));
  // A later call tries again and finds the file once it is there.
  write_file(dir_ / "absent", zip_fixture::build({{.name = "late", .data = "1"}}));
  EXPECT_NE(payload_archive(), nullptr);
  EXPECT_TRUE(open_payload_member(u"late"));
}

TEST_F(PayloadTest, TheRunningProgramIsReadThroughTheKernelsLink) {
  // Without a stand-in the archive is the file this process runs, whatever
  // name it was started by: the test program carries none, so the archive
  // has no directory, and its size is that of the running file.
  reset_payload_for_tests();
  Common::zip_file* archive = payload_archive();
  ASSERT_NE(archive, nullptr);
  EXPECT_FALSE(archive->has_directory());
  struct stat running;
  ASSERT_EQ(::stat("/proc/self/exe", &running), 0);
  struct stat named;
  ASSERT_EQ(::stat(program_path(), &named), 0);
  EXPECT_EQ(running.st_ino, named.st_ino);
}

struct NameCase {
  std::string name;
  const char* problem;  // "" when the name is a plain file name
};

class MemberNames : public testing::TestWithParam<NameCase> {};

TEST_P(MemberNames, OnlyPlainFileNamesPass) { EXPECT_EQ(member_name_problem(GetParam().name), GetParam().problem); }

INSTANTIATE_TEST_SUITE_P(
    Cases, MemberNames,
    testing::Values(NameCase{"HarborSuiteAgent-10.0-11345.noarch.rpm", ""}, NameCase{"libstdc++.so.6.0.10", ""},
                    NameCase{".default_config", ""}, NameCase{"", "is empty"},
                    NameCase{"../../../root/victim.rpm", "contains \"..\""},
                    NameCase{"..", "contains \"..\""}, NameCase{"a..b.rpm", "contains \"..\""},
                    NameCase{"/root/abs.rpm", "is an absolute path"}, NameCase{"\\root\\abs.rpm", "is an absolute path"},
                    NameCase{std::string("a.rpm\0../x", 10), "contains a NUL byte"},
                    NameCase{"sub/x.rpm", "names a subdirectory"}, NameCase{"sub\\x.rpm", "names a subdirectory"}));

// A payload with one member whose name would reach outside the directory it
// is extracted to is refused as a whole, naming the member.
class HostilePayload : public PayloadTest, public testing::WithParamInterface<NameCase> {};

TEST_P(HostilePayload, IsRefusedWhenOpened) {
  std::string program = make_program("setup", {{.name = "install.xml", .data = "<x/>"},
                                               {.name = GetParam().name, .data = "planted"},
                                               {.name = "vxsetup_linux.msg", .data = "catalogue"}});
  reset_payload_for_tests(program.c_str());
  EXPECT_EQ(payload_refusal(), "The setup program's payload is refused: the member name \"" +
                                   printable_member_name(GetParam().name) + "\" " + GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(Names, HostilePayload,
                         testing::Values(NameCase{"../../../root/victim.rpm", "contains \"..\""},
                                         NameCase{"/root/abs.rpm", "is an absolute path"},
                                         NameCase{std::string("a.rpm\0/x", 8), "contains a NUL byte"},
                                         NameCase{"sub/x.rpm", "names a subdirectory"}));

TEST_F(PayloadTest, APayloadOfPlainNamesIsNotRefused) {
  std::string program = make_program("setup", {{.name = "install.xml", .data = "<x/>"}, {.name = "a.rpm", .data = "r"}});
  reset_payload_for_tests(program.c_str());
  EXPECT_EQ(payload_refusal(), "");
}

TEST(PrintableMemberName, ControlBytesQuotesAndBackslashesAreShownAsHex) {
  EXPECT_EQ(printable_member_name(std::string("a\0b\n\"c\\d\x7F", 9)), "a\\x00b\\x0A\\x22c\\x5Cd\\x7F");
  EXPECT_EQ(printable_member_name("plain-name.rpm"), "plain-name.rpm");
}

TEST_F(PayloadTest, ProgramWithoutArchiveKeepsABrokenArchive) {
  write_file(dir_ / "plain", "no archive here");
  reset_payload_for_tests((dir_ / "plain").c_str());
  Common::zip_file* archive = payload_archive();
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->error().code(), Common::FE_BAD_FORMAT);
  EXPECT_FALSE(open_payload_member(u"install.xml"));
}

// Loose resource files count only beside the program, in directories no
// other user can change (payload/trust_sandbox_test.cpp has the cases where
// they do). The working directory never counts, and a program under /tmp
// has no loose files: each case runs the lookups in a fresh process (the
// death-test machinery re-runs the test there) started in a directory that
// holds loose files.
struct IgnoredCase {
  const char* what;
  const char* loose_in_cwd;  // a loose file in the working directory
  const char* loose_beside;  // a loose file beside the program (under /tmp)
  const char* request;
  const char* expected;  // content found, or null
};

class LooseFilesIgnored : public PayloadTest, public testing::WithParamInterface<IgnoredCase> {};

int check_ignored_case(const IgnoredCase& c) {
  TempDir work;
  TempDir program_dir;
  std::string program = program_dir / "setup";
  write_file(program, zip_fixture::filler(100) + zip_fixture::build({{.name = "install.xml", .data = "archived install"},
                                                                     {.name = "vxsetup_linux.msg", .data = "archived catalogue"}}));
  if (c.loose_in_cwd) write_file(work / c.loose_in_cwd, std::string("loose ") + c.loose_in_cwd);
  if (c.loose_beside) write_file(program_dir / c.loose_beside, std::string("beside ") + c.loose_beside);
  if (::chdir(work.path().c_str()) != 0) return 2;
  reset_payload_for_tests(program.c_str());
  vx_test::TempLog log;
  auto found = open_resource_hook(c.request);
  std::string got = found ? read_all(*found) : std::string("(nothing)");
  std::string want = c.expected ? c.expected : "(nothing)";
  if (got != want) {
    std::fprintf(stderr, "%s: got \"%s\", want \"%s\"\n", c.what, got.c_str(), want.c_str());
    return 1;
  }
  // A file beside the program that was passed over is logged, with why.
  std::string note = c.loose_beside ? "Ignoring the loose file " + (program_dir / c.loose_beside) +
                                          ": /tmp is writable by others; the payload is used\n"
                                    : "";
  if (log.text() != note) {
    std::fprintf(stderr, "%s: log \"%s\", want \"%s\"\n", c.what, log.text().c_str(), note.c_str());
    return 1;
  }
  return 0;
}

TEST_P(LooseFilesIgnored, ThePayloadAnswers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(check_ignored_case(GetParam())), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LooseFilesIgnored,
    testing::Values(
        IgnoredCase{"a catalogue in the working directory", "vxsetup_linux.msg", nullptr, "vxsetup_linux.msg",
                    "archived catalogue"},
        IgnoredCase{"an installer description in the working directory", "install.xml", nullptr, "install.xml",
                    "archived install"},
        IgnoredCase{"a file only the working directory has", "uninstall.xml", nullptr, "uninstall.xml", nullptr},
        IgnoredCase{"a catalogue beside a program under /tmp", nullptr, "vxsetup_linux.msg", "vxsetup_linux.msg",
                    "archived catalogue"}));

int check_without_archive() {
  TempDir work;
  write_file(work / "vxsetup_linux.msg", "loose");
  if (::chdir(work.path().c_str()) != 0) return 2;
  reset_payload_for_tests((work / "nothing").c_str());
  // Neither in the working directory nor beside a program under /tmp.
  if (open_resource("vxsetup_linux.msg")) return 1;
  return open_resource("install.xml") ? 1 : 0;
}

TEST_F(PayloadTest, WithoutAnArchiveAndATrustedDirectoryNothingIsFound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(check_without_archive()), testing::ExitedWithCode(0), "");
}

}  // namespace
