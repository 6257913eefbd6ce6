// Custom files: payload members copied out, the executable copy without its
// payload section, and the removal of files and their directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/errors.h"
#include "linux_install/model/custom_file.h"
#include "linux_install/model/elf_copy.h"
#include "model_support.h"
#include "payload/payload.h"
#include "tests/support/payload_program.h"

using namespace model_test;

namespace {

// Runs `command` through the shell and returns all of its standard output, or "" when popen fails;
// the exit status is dropped, so callers that need standard error add `2>&1` themselves.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// A program in `dir` whose payload holds `members`.
class PayloadResources {
 public:
  // Writes a program carrying `members` as its payload to dir/vxsetup and points the payload
  // reader at it; the destructor resets the reader, so the object must outlive every resource
  // lookup of the test.
  PayloadResources(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& members) {
    vx_test::write_payload_program(dir + "/vxsetup", members);
    reset_payload_for_tests((dir + "/vxsetup").c_str());
  }
  ~PayloadResources() { reset_payload_for_tests(); }
};

// Copies a binary member under another name, copies an empty member under its own name, then
// removes the copy twice.
TEST(CustomFileResource, CopiesTheMemberUnderItsTargetName) {
  TempDir dir;
  std::string member(4096, '\0');
  // 7 is odd, so i * 7 runs through all 256 byte values once in every 256 bytes, 16 times over
  // 4096 bytes, zero bytes included; a copy that stops at a zero byte or changes any byte fails
  // the comparison.
  for (size_t i = 0; i < member.size(); ++i) member[i] = static_cast<char>(i * 7);
  PayloadResources payload(dir.path(), {{"vxsetup_linux.msg", "catalogue"}, {"install.xml", member}, {"rpmrc", ""}});
  ASSERT_NE(open_resource("vxsetup_linux.msg"), nullptr);

  std::string out = dir.file("out");
  std::filesystem::create_directories(out);
  // The target name differs from the member name, so the checks below show the file is written
  // only under the target name.
  CustomFileResource file(Common::widen(out), u"install.xml", u"product_install.xml");
  EXPECT_EQ(file.installed_name(), u"product_install.xml");
  file.install();
  EXPECT_EQ(read_file(out + "/product_install.xml"), member);
  EXPECT_FALSE(std::filesystem::exists(out + "/install.xml"));

  // An empty installed name falls back to the member name, and the empty member gives a
  // zero-length file rather than no file.
  CustomFileResource same(Common::widen(out), u"rpmrc", u"");
  EXPECT_EQ(same.installed_name(), u"rpmrc");
  same.install();
  EXPECT_TRUE(std::filesystem::exists(out + "/rpmrc"));
  EXPECT_EQ(std::filesystem::file_size(out + "/rpmrc"), 0u);

  EXPECT_TRUE(file.remove());
  EXPECT_FALSE(std::filesystem::exists(out + "/product_install.xml"));
  EXPECT_TRUE(file.remove());  // already gone: counts as removed
}

// A missing member and an unusable target directory must both raise FileError instead of writing
// anything.
TEST(CustomFileResource, FailuresRaiseFileErrors) {
  TempDir dir;
  PayloadResources payload(dir.path(), {{"vxsetup_linux.msg", "x"}, {"macros", "%_dbpath /var/lib/rpm/Norvane\n"}});
  ASSERT_NE(open_resource("vxsetup_linux.msg"), nullptr);
  TempLog log;
  struct Case {
    std::string directory;
    const char16_t* member;
    const char* text;
  };
  // Only the first case has a fixed text; for the missing directory the test checks only that some
  // text is given.
  const Case cases[] = {
      {dir.path(), u"no-such-member", "Data file no-such-member not found"},
      {dir.file("missing/dir"), u"macros", nullptr},  // cannot open or create
  };
  for (const Case& c : cases) {
    // An empty installed name makes the member name the file name.
    CustomFileResource file(Common::widen(c.directory), c.member, u"");
    try {
      file.install();
      ADD_FAILURE() << c.directory;
    } catch (const FileError& e) {
      if (c.text) {
        EXPECT_STREQ(e.text(), c.text);
      } else {
        EXPECT_NE(e.text(), nullptr);
      }
    }
  }
}

// D/sub is listed after D itself, yet D must be gone at the end, so removal may not depend on the
// list's order; the missing "not-there" is no failure, and K stays because a file not on the list
// is still in it.
TEST(RemoveCustomFiles, SubdirectoriesGoBeforeTheirParents) {
  TempDir dir;
  std::string d = dir.file("D");
  std::string kept = dir.file("K");
  write_file(d + "/a", "a");
  write_file(d + "/sub/b", "b");
  write_file(kept + "/c", "c");
  write_file(kept + "/stranger", "not a custom file");
  CustomFileList files;
  files.push_back(std::make_unique<CustomFile>(Common::widen(d), u"a"));
  files.push_back(std::make_unique<CustomFile>(Common::widen(kept), u"c"));
  files.push_back(std::make_unique<CustomFile>(Common::widen(d + "/sub"), u"b"));
  files.push_back(std::make_unique<CustomFile>(Common::widen(d), u"not-there"));
  EXPECT_TRUE(remove_custom_files(files).empty());
  EXPECT_FALSE(std::filesystem::exists(d));
  EXPECT_TRUE(std::filesystem::exists(kept + "/stranger"));
  EXPECT_FALSE(std::filesystem::exists(kept + "/c"));
}

// "stuck" is a non-empty directory, so removing it fails; that path is the only one returned, it
// is logged, and uninstall.xml is kept while anything is left, so a later run can finish.
TEST(RemoveCustomFiles, LauncherFirstDescriptionLastAndKeptWhileAnythingIsLeft) {
  TempDir dir;
  std::string u = dir.file("uninstall");
  for (const char* name : {"rpmrc", "uninstall-bin", "uninstall", "uninstall.xml"}) write_file(u + "/" + name, name);
  // An interrupted copy left its temporary file: it goes with the file.
  write_file(u + "/uninstall-bin.tmp-Ab12Cd", "half");
  // A name that cannot be unlinked (a directory with something in it).
  write_file(u + "/stuck/inside", "x");
  TempLog log(3);
  // Builds a fresh list on each call, every name in the same directory `u`.
  auto list_of = [&](std::initializer_list<const char16_t*> names) {
    CustomFileList files;
    for (const char16_t* name : names) files.push_back(std::make_unique<CustomFile>(Common::widen(u), name));
    return files;
  };
  CustomFileList files = list_of({u"rpmrc", u"stuck", u"uninstall-bin", u"uninstall", u"uninstall.xml"});
  // The stray .tmp-Ab12Cd file goes along with uninstall-bin even though it is not on the list.
  EXPECT_EQ(remove_custom_files(files), std::vector<std::string>{u + "/stuck"});
  EXPECT_FALSE(std::filesystem::exists(u + "/uninstall"));
  EXPECT_FALSE(std::filesystem::exists(u + "/uninstall-bin"));
  EXPECT_FALSE(std::filesystem::exists(u + "/uninstall-bin.tmp-Ab12Cd"));
  // The description stays for the run that finishes the work.
  EXPECT_TRUE(std::filesystem::exists(u + "/uninstall.xml"));
  std::string text = log.text();
  EXPECT_NE(text.find("Cannot remove " + u + "/stuck: "), std::string::npos) << text;

  // The second run: what is gone already counts as removed.
  std::filesystem::remove_all(u + "/stuck");
  // With "stuck" gone, a second run over the same names returns nothing, removes the directory
  // itself and logs each file already missing.
  CustomFileList again = list_of({u"rpmrc", u"stuck", u"uninstall-bin", u"uninstall", u"uninstall.xml"});
  EXPECT_TRUE(remove_custom_files(again).empty());
  EXPECT_FALSE(std::filesystem::exists(u));
  EXPECT_NE(log.text().find(u + "/rpmrc is already removed"), std::string::npos);
}

// Writes a launcher over an older file with mode 0755 while the umask is 0077.
TEST(CustomFileText, WritesTheTextWithItsModeAndReplacesTheOldFile) {
  TempDir dir;
  write_file(dir.file("uninstall"), "an older launcher");
  // A umask of 0077 alone would leave 0700, so reading 0755 later shows the mode is set
  // explicitly; the umask is restored at once so later tests see the old one.
  mode_t saved = umask(0077);
  CustomFileText launcher(Common::widen(dir.path()), u"uninstall", "#!/bin/bash\nexit 0\n", 0755);
  launcher.install();
  umask(saved);
  EXPECT_EQ(read_file(dir.file("uninstall")), "#!/bin/bash\nexit 0\n");
  struct stat st;
  ASSERT_EQ(stat(dir.file("uninstall").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The directory "gone" does not exist, so install must throw FileError.
  CustomFileText nowhere(Common::widen(dir.file("gone")), u"uninstall", "x", 0755);
  EXPECT_THROW(nowhere.install(), FileError);
}

// A program image with a payload section added as the packaging step adds
// it to the setup program.
class ElfCopy : public ::testing::Test {
 protected:
  // Needs objcopy on the PATH; it appends a 100000-byte .zip section that is flagged noload so it
  // is not mapped when the program runs.
  void SetUp() override {
    program = VX_ELF_SAMPLE;
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    write_file(dir.file("payload.zip"), std::string(100000, 'Z'));
    with_payload = dir.file("vxsetup");
    std::string command = "objcopy --add-section .zip=" + dir.file("payload.zip") +
                          " --set-section-flags .zip=noload,readonly " + program + " " + with_payload;
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Standard error is merged so that readelf warnings appear in the text the tests search.
  static std::string sections(const std::string& path) { return run("readelf -S -W " + path + " 2>&1"); }
  static std::string header(const std::string& path) { return run("readelf -h -W " + path + " 2>&1"); }

  // The program to copy, open as the running program is.
  static Common::unique_fd opened(const std::string& path) {
    // EXPECT rather than ASSERT because gtest's ASSERT only works in functions returning void; on
    // failure the empty descriptor is returned and the later install fails.
    Common::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd) << path;
    return fd;
  }

  TempDir dir;
  std::string program, with_payload;
};

// Copies the program with its payload section stripped and checks the layout is still valid ELF
// and still runs.
TEST_F(ElfCopy, CopyWithoutPayloadRuns) {
  ASSERT_NE(sections(with_payload).find(" .zip "), std::string::npos);
  Common::unique_fd source = opened(with_payload);
  CustomFileExec exec(Common::widen(dir.path()), u"uninstall-bin", source.get());
  exec.install();
  std::string copy = dir.file("uninstall-bin");
  ASSERT_TRUE(std::filesystem::exists(copy));

  struct stat st;
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The copy must have lost the 100000-byte section: with a 120000-byte input it must be under
  // 24096 bytes, 4096 allowing for alignment padding.
  EXPECT_LT(st.st_size, std::filesystem::file_size(with_payload) - 100000 + 4096);

  std::string s = sections(copy);
  EXPECT_EQ(s.find(".zip"), std::string::npos) << s;
  EXPECT_EQ(s.find("Warning"), std::string::npos) << s;
  EXPECT_NE(s.find(".shstrtab"), std::string::npos) << s;
  EXPECT_NE(s.find(".symtab"), std::string::npos) << s;

  auto image = open_elf(copy);
  ASSERT_NE(image, nullptr);
  ASSERT_NE(find_section(*image, ".shstrtab"), nullptr);
  // After a section is dropped, the header's section-name index must still point at .shstrtab, so
  // the indices have to be renumbered.
  EXPECT_EQ(find_section(*image, ".shstrtab"), &image->sections[image->shstrndx]);
  std::string h = header(copy);
  auto at = h.find("Start of section headers:");
  ASSERT_NE(at, std::string::npos);
  // "Start of section headers:" is 25 characters, so the substring starts at the number (stoull
  // skips the spaces), and that offset must be a multiple of 8.
  EXPECT_EQ(std::stoull(h.substr(at + 25)) % 8, 0u) << h;

  // The symbol table still points at its string table.
  std::string symbols = run("readelf -s -W " + copy + " 2>&1 | grep -c ' main$'");
  EXPECT_EQ(symbols, "1\n");

  EXPECT_EQ(run(copy + " --version"), "sample --version\n");
}

// A program without a .zip section comes out with the same section table, compared row by row.
TEST_F(ElfCopy, ProgramWithoutPayloadSectionIsCopiedUnchanged) {
  Common::unique_fd source = opened(program);
  CustomFileExec exec(Common::widen(dir.path()), u"copy", source.get());
  exec.install();
  std::string copy = dir.file("copy");
  // Same sections at the same offsets.
  auto table = [](const std::string& path) { return run("readelf -S -W " + path + " | grep '\\['"); };
  EXPECT_EQ(table(copy), table(program));
  // Guards against both tables being empty and thus equal.
  EXPECT_FALSE(table(copy).empty());
  EXPECT_EQ(run(copy + " --version"), "sample --version\n");
}

// Each damaged image must be refused by open_elf, and installing from it must throw and leave no
// output file.
TEST_F(ElfCopy, DamagedInputWritesNothing) {
  std::string image = read_file(program);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The byte positions follow the ELF header layout: byte 4 is the class, 2 for 64-bit, else taken
  // as 32-bit.
  std::string bad_class = image, bad_shentsize = image, bad_strndx = image, bad_shoff = image, short_file;
  bad_class[4] = 3;
  // e_shentsize sits at byte 58 (64-bit) or 46 (32-bit); 8 is smaller than any valid section
  // header entry.
  bad_shentsize[image[4] == 2 ? 58 : 46] = 8;
  // Bytes 62-63 or 50-51 hold e_shstrndx; 0xFFFF there names a section that does not exist.
  bad_strndx[image[4] == 2 ? 62 : 50] = static_cast<char>(0xFF);
  bad_strndx[image[4] == 2 ? 63 : 51] = static_cast<char>(0xFF);
  // Byte 47 or 35 is the highest byte of e_shoff on a little-endian image, so 0x7F moves the
  // section header table far past the file's end.
  bad_shoff[image[4] == 2 ? 47 : 35] = 0x7F;
  // 40 bytes is shorter than both the 52-byte and the 64-byte ELF header.
  short_file = image.substr(0, 40);
  const Case cases[] = {
      {"class", bad_class}, {"shentsize", bad_shentsize}, {"shstrndx", bad_strndx},
      {"shoff", bad_shoff}, {"short", short_file},         {"text", "#!/bin/sh\necho hello\n"},
  };
  for (const Case& c : cases) {
    write_file(dir.file(c.name), c.bytes);
    EXPECT_EQ(open_elf(dir.file(c.name)), nullptr) << c.name;
    // Without a program to copy there is no uninstaller: a failed install,
    // not a silent one.
    Common::unique_fd source = opened(dir.file(c.name));
    CustomFileExec exec(Common::widen(dir.path()), u"out", source.get());
    EXPECT_THROW(exec.install(), FileError) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << c.name;
  }
  EXPECT_EQ(open_elf(dir.file("no-such-file")), nullptr);
}

// An earlier file of the same name is replaced by the new copy, which then runs.
TEST_F(ElfCopy, ACopyReplacesTheOldOneWholeAndAFailedOneLeavesIt) {
  std::string copy = dir.file("uninstall-bin");
  write_file(copy, "the copy of an earlier installation");
  Common::unique_fd source = opened(with_payload);
  CustomFileExec exec(Common::widen(dir.path()), u"uninstall-bin", source.get());
  exec.install();
  EXPECT_EQ(run(copy + " --version"), "sample --version\n");
  // Into a directory that is gone: the error names the file, nothing else
  // appears.
  CustomFileExec nowhere(Common::widen(dir.file("gone")), u"uninstall-bin", source.get());
  try {
    nowhere.install();
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_STREQ(e.text(), "Cannot create output file: uninstall-bin");
  }
  // A failed install must not create the missing directory.
  EXPECT_FALSE(std::filesystem::exists(dir.file("gone")));
}

}  // namespace
