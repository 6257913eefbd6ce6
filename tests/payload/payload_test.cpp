// The process-wide payload: program path, archive location, resources.
#include <gtest/gtest.h>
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

TEST_F(PayloadTest, CompanionFileWinsOverTheProgram) {
  std::string program = make_program("setup.bin", {{.name = "install.xml", .data = "inside"}});
  write_file(dir_ / "setup.dat", zip_fixture::build({{.name = "install.xml", .data = "companion"}}));
  reset_payload_for_tests(program.c_str());
  auto member = open_payload_member(u"install.xml");
  ASSERT_TRUE(member);
  EXPECT_EQ(read_all(*member), "companion");
  EXPECT_EQ(payload_archive()->archive_offset(), 0u);
}

TEST_F(PayloadTest, NoArchiveFileMeansNoPayload) {
  reset_payload_for_tests((dir_ / "absent").c_str());
  EXPECT_EQ(payload_archive(), nullptr);
  EXPECT_FALSE(open_payload_member(u"install.xml"));
  // A later call tries again and finds the file once it is there.
  write_file(dir_ / "absent.dat", zip_fixture::build({{.name = "late", .data = "1"}}));
  EXPECT_NE(payload_archive(), nullptr);
  EXPECT_TRUE(open_payload_member(u"late"));
}

TEST_F(PayloadTest, ProgramWithoutArchiveKeepsABrokenArchive) {
  write_file(dir_ / "plain", "no archive here");
  reset_payload_for_tests((dir_ / "plain").c_str());
  Common::zip_file* archive = payload_archive();
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->error().code(), Common::FE_BAD_FORMAT);
  EXPECT_FALSE(open_payload_member(u"install.xml"));
}

// The first resource request decides whether loose files count at all.
struct ModeCase {
  const char* what;
  const char* loose_in_cwd;      // a loose file in the working directory
  const char* loose_beside;      // a loose file beside the program
  const char* first_request;     // settles the mode
  const char* later_request;
  const char* expected;          // content of the later request, or null
};

class ResourceMode : public PayloadTest, public testing::WithParamInterface<ModeCase> {};

// The file-system root keeps the working directory of its first use, so each
// case runs in a fresh process (the death-test machinery re-runs the test
// there) that changes its directory before any file is opened.
int check_mode_case(const ModeCase& c) {
  TempDir work;
  TempDir program_dir;
  std::string program = program_dir / "setup";
  write_file(program, zip_fixture::filler(100) + zip_fixture::build({{.name = "install.xml", .data = "archived install"},
                                                                     {.name = "only.txt", .data = "archived only"},
                                                                     {.name = "vxsetup_linux.msg", .data = "archived catalogue"}}));
  if (c.loose_in_cwd) write_file(work / c.loose_in_cwd, std::string("loose ") + c.loose_in_cwd);
  if (c.loose_beside) write_file(program_dir / c.loose_beside, std::string("beside ") + c.loose_beside);
  if (::chdir(work.path().c_str()) != 0) return 2;
  reset_payload_for_tests(program.c_str());
  (void)open_resource(c.first_request);  // only the mode it settles matters
  auto later = open_resource_hook(c.later_request);
  std::string got = later ? read_all(*later) : std::string("(nothing)");
  std::string want = c.expected ? c.expected : "(nothing)";
  if (got == want) return 0;
  std::fprintf(stderr, "%s: got \"%s\", want \"%s\"\n", c.what, got.c_str(), want.c_str());
  return 1;
}

TEST_P(ResourceMode, FirstRequestSettlesTheSource) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(check_mode_case(GetParam())), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResourceMode,
    testing::Values(
        ModeCase{"no loose catalogue: a loose install.xml is ignored", "install.xml", nullptr, "vxsetup_linux.msg",
                 "install.xml", "archived install"},
        ModeCase{"loose catalogue: loose files come first", "install.xml", nullptr, "install.xml", "install.xml",
                 "loose install.xml"},
        ModeCase{"loose first, a name only in the archive still reaches it", "vxsetup_linux.msg", nullptr,
                 "vxsetup_linux.msg", "only.txt", "archived only"},
        ModeCase{"a file beside the program counts as loose", nullptr, "vxsetup_linux.msg", "vxsetup_linux.msg",
                 "vxsetup_linux.msg", "beside vxsetup_linux.msg"},
        ModeCase{"the working directory comes before the program's", "vxsetup_linux.msg", "vxsetup_linux.msg",
                 "vxsetup_linux.msg", "vxsetup_linux.msg", "loose vxsetup_linux.msg"},
        ModeCase{"missing everywhere", "vxsetup_linux.msg", nullptr, "vxsetup_linux.msg", "nothing.txt",
                 nullptr}));

int check_without_archive() {
  TempDir work;
  write_file(work / "vxsetup_linux.msg", "loose");
  if (::chdir(work.path().c_str()) != 0) return 2;
  reset_payload_for_tests((work / "nothing").c_str());
  auto found = open_resource("vxsetup_linux.msg");
  if (!found || read_all(*found) != "loose") return 1;
  return open_resource("install.xml") ? 1 : 0;
}

TEST_F(PayloadTest, WithoutAnArchiveOnlyLooseFilesAreFound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(check_without_archive()), testing::ExitedWithCode(0), "");
}

}  // namespace
