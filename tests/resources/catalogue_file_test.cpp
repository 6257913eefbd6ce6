/*
 * Tests the catalogue format library and the vxmsg tool built on it. Text sources hold one
 * N<TAB>kind<TAB>text line per message; they are parsed into CatalogueEntry values, built into a
 * binary image and read back. A names file becomes a generated header of Msg ids. Failures come
 * back as a result whose value is empty and whose error names the line and fault. The last tests
 * run the built vxmsg binary through std::system and check exit codes, output files and stderr.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "resources/catalogue_file.h"
#include "texts_fixture.h"

namespace {

// Reads the file as bytes. A missing file gives an empty string, not an error.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CatalogueSource, ParsesKindsAndEscapes) {
  auto parsed = parse_catalogue_source(
      "# comment\n\n0\tutf16\tLine\\none\\ttab \\\\ \\u00A0\xE2\x8E\x82" "\n1\t8bit\twindows-850\n2\tutf16\t\n3\tutf16\n"
      "4\tutf16\t\xF0\x9F\x98\x80\n5\t8bit\t\\x7F\\n\n");
  ASSERT_TRUE(parsed.value) << parsed.error;
  const std::vector<CatalogueEntry>& entries = *parsed.value;
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].text, u"Line\none\ttab \\ \u00a0\u2382");
  EXPECT_TRUE(entries[1].eight_bit);
  EXPECT_EQ(entries[1].bytes, "windows-850");
  EXPECT_EQ(entries[2].text, u"");
  EXPECT_EQ(entries[3].text, u"");
  EXPECT_EQ(entries[4].text, u"\U0001F600");
  EXPECT_EQ(entries[5].bytes, "\x7F\n");
}

struct BadSource {
  const char* source;
  const char* error;
};

class CatalogueSourceErrors : public testing::TestWithParam<BadSource> {};

TEST_P(CatalogueSourceErrors, NameTheLineAndTheFault) {
  auto parsed = parse_catalogue_source(GetParam().source);
  EXPECT_FALSE(parsed.value);
  EXPECT_EQ(parsed.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueSourceErrors,
    testing::Values(BadSource{"", "no messages"}, BadSource{"0 utf16 x\n", "line 1: expected \"N<TAB>utf16|8bit<TAB>text\""},
                    BadSource{"0\tutf16\ta\n2\tutf16\tb\n", "line 2: expected message 1, found 2"},
                    BadSource{"x\tutf16\ta\n", "line 1: bad message number \"x\""},
                    BadSource{"0\tutf8\ta\n", "line 1: kind must be utf16 or 8bit, not \"utf8\""},
                    BadSource{"0\tutf16\ta\\q\n", "line 1: unknown escape \\q"},
                    BadSource{"0\tutf16\ta\\\n", "line 1: backslash at the end of the text"},
                    BadSource{"0\tutf16\t\\u12\n", "line 1: \\u needs four hex digits"},
                    BadSource{"0\tutf16\t\\u0000\n", "line 1: a zero character cannot be stored (it ends the text)"},
                    BadSource{"0\t8bit\t\\u0041\n", "line 1: \\u in an 8bit text (use \\xHH)"},
                    BadSource{"0\tutf16\t\\x41\n", "line 1: \\x in a utf16 text (use \\uXXXX)"},
                    BadSource{"0\tutf16\tab\xC3(\n", "line 1: invalid UTF-8 at byte 3 of the text"},
                    BadSource{"0\tutf16\t\xED\xA0\x80\n", "line 1: invalid UTF-8 at byte 1 of the text"}));

TEST(CatalogueImage, LaysOutUtf16TextsFirstThenTheEightBitOnes) {
  std::vector<CatalogueEntry> entries(4);
  entries[0].text = u"ab";
  entries[1].eight_bit = true;
  entries[1].bytes = "xyz";
  entries[2].text = u"";
  entries[3].eight_bit = true;
  entries[3].bytes = "q";
  auto built = build_catalogue_image(entries);
  ASSERT_TRUE(built.value) << built.error;
  const std::string& image = *built.value;
  // Utf16 texts come first: "ab" plus terminator is 6 bytes at 0, the empty text 2 bytes at 6.
  // Then the 8bit ones follow: "xyz\0" at 8 and "q\0" at 12. That makes a 14-byte text area after
  // the 8-byte header and a 16-byte offset table kept in message order.
  const std::string expected(
      "\x04\0\0\0" "\x0E\0\0\0"                              // count 4, text size 14
      "\0\0\0\0" "\x08\0\0\0" "\x06\0\0\0" "\x0C\0\0\0"      // offsets 0, 8, 6, 12
      "a\0b\0\0\0" "\0\0" "xyz\0" "q\0",
      8 + 16 + 14);
  EXPECT_EQ(image, expected);

  // Reading back restores each entry's kind by message number, not by storage order.
  auto read = read_catalogue_image(image);
  ASSERT_TRUE(read.value) << read.error;
  const std::vector<CatalogueEntry>& back = *read.value;
  ASSERT_EQ(back.size(), 4u);
  EXPECT_FALSE(back[0].eight_bit);
  EXPECT_TRUE(back[1].eight_bit);
  EXPECT_FALSE(back[2].eight_bit);
  EXPECT_TRUE(back[3].eight_bit);
  EXPECT_EQ(back[1].bytes, "xyz");
  EXPECT_EQ(back[3].bytes, "q");
}

TEST(CatalogueImage, DamagedFilesAreRefusedWithAReason) {
  // Ten messages with number 3 an 8bit text: an 8-byte header, a 40-byte offset table, then the
  // text area.
  std::string image =
      texts_test::catalogue_image(texts_test::catalogue_entries(10, {}, {{texts_test::numbered(3), "odd"}}));
  // Seven bytes cannot hold the 8-byte header, 20 bytes end three offsets into the table, and one
  // byte short ends inside the text area.
  auto short_header = read_catalogue_image(image.substr(0, 7));
  EXPECT_FALSE(short_header.value);
  EXPECT_EQ(short_header.error, "file too short for the catalogue header");
  auto short_table = read_catalogue_image(image.substr(0, 20));
  EXPECT_FALSE(short_table.value);
  EXPECT_NE(short_table.error.find("file ends inside the offset table"), std::string::npos) << short_table.error;
  auto short_texts = read_catalogue_image(image.substr(0, image.size() - 1));
  EXPECT_FALSE(short_texts.value);
  EXPECT_NE(short_texts.error.find("file ends inside the text area"), std::string::npos) << short_texts.error;
  std::string far = image;
  // Message 2's offset lies at 8 plus 4 per entry. 0x7F7F7F7F reads as 2139062143 in
  // little-endian, far beyond the text area.
  far.replace(8 + 4 * 2, 4, "\x7F\x7F\x7F\x7F");
  auto beyond = read_catalogue_image(far);
  EXPECT_FALSE(beyond.value);
  EXPECT_EQ(beyond.error, "message 2: offset 2139062143 beyond the text area");
}

// The names file becomes the header of named message ids, in number order
// whatever the file's order; comments, blank lines and CR line ends are
// ignored.
TEST(MessageNames, GoodFileGivesTheHeader) {
  // 8 is the catalogue's message count, so valid numbers are 0..7; the last argument is quoted in
  // the header's first line. Entries come out sorted by number, and the CR of the kSecond line
  // does not become part of the name.
  CatalogueResult<std::string> made =
      build_message_names_header("# names\n\n7\tkSeventh\n2\tkSecond\r\n0\tk_zero9\n", 8, "m.txt and n.txt");
  ASSERT_TRUE(made.value) << made.error;
  EXPECT_EQ(*made.value,
            "// Generated by vxmsg from m.txt and n.txt: edit those, not this file.\n"
            "#pragma once\n"
            "\n"
            "// The catalogue messages the program uses, by what they are for. The\n"
            "// message functions take these only: a bare number does not compile.\n"
            "enum class Msg : int {\n"
            "  k_zero9 = 0,\n"
            "  kSecond = 2,\n"
            "  kSeventh = 7,\n"
            "};\n");
}

struct BadNames {
  const char* names;
  const char* error;
};

class MessageNamesErrors : public testing::TestWithParam<BadNames> {};

TEST_P(MessageNamesErrors, AreRefusedWithTheLine) {
  CatalogueResult<std::string> made = build_message_names_header(GetParam().names, 8, "m.txt and n.txt");
  EXPECT_FALSE(made.value);
  EXPECT_EQ(made.error, GetParam().error);
}

// A repeated name or number names both lines, and "01" parses as 1, so it collides with kOne. 8 is
// out of range for 8 messages. Each line needs exactly one tab and an identifier, which rules out
// a leading digit, a hyphen or an empty name.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageNamesErrors,
    testing::Values(BadNames{"1\tkOne\n# x\n3\tkOne\n", "line 3: name kOne given twice (first on line 1)"},
                    BadNames{"1\tkOne\n01\tkFirst\n", "line 2: message 1 named twice (kOne on line 1)"},
                    BadNames{"8\tkEighth\n", "line 1: message 8 is not in the catalogue (it holds 8 messages)"},
                    BadNames{"1 kOne\n", "line 1: expected \"N<TAB>Name\""},
                    BadNames{"1\tkOne\tmore\n", "line 1: expected \"N<TAB>Name\""},
                    BadNames{"-1\tkOne\n", "line 1: bad message number \"-1\""},
                    BadNames{"1\t2nd\n", "line 1: name \"2nd\" is not an identifier"},
                    BadNames{"1\tk-One\n", "line 1: name \"k-One\" is not an identifier"},
                    BadNames{"1\t\n", "line 1: name \"\" is not an identifier"}));

TEST(ProductCatalogue, HoldsTheShippedShape) {
  // Reads the shipped catalogue from the build tree; the counts and sample texts pin its shape.
  std::string image = read_all(VX_BINARY_DIR "/product/vxsetup_linux.msg");
  auto read = read_catalogue_image(image);
  ASSERT_TRUE(read.value) << read.error;
  const std::vector<CatalogueEntry>& entries = *read.value;
  ASSERT_EQ(entries.size(), 3540u);
  size_t eight_bit = 0;
  size_t empty = 0;
  for (const auto& e : entries) {
    eight_bit += e.eight_bit;
    empty += !e.eight_bit && e.text.empty();
  }
  EXPECT_EQ(eight_bit, 29u);
  EXPECT_EQ(empty, 31u);
  EXPECT_EQ(entries[650].bytes, "windows-850");
  EXPECT_EQ(entries[3218].bytes, "en_US");
  EXPECT_EQ(entries[3532].bytes, "iso10646-1,iso8859-1");
  EXPECT_EQ(entries[419].text, u"\u2382Yes");
  EXPECT_EQ(entries[3250].text, u"  <Tab>/<Alt-Tab> between elements   |  <Space> selects   |  <F12> next screen ");
  EXPECT_EQ(entries[3261].text.rfind(u"Norvane Harbor Suite 10 Setup - ", 0), 0u);
  // The source compiles back to the very same file.
  std::string source;
  // Dumping each entry with format_catalogue_line and compiling the result must give the file back
  // byte for byte, so formatting and parsing lose nothing.
  for (size_t n = 0; n < entries.size(); ++n) source += format_catalogue_line(n, entries[n]) + "\n";
  auto again = parse_catalogue_source(source);
  ASSERT_TRUE(again.value) << again.error;
  auto rebuilt = build_catalogue_image(*again.value);
  ASSERT_TRUE(rebuilt.value) << rebuilt.error;
  EXPECT_EQ(*rebuilt.value, image);
}

// Runs through the shell so the commands can redirect output. Returns the exit code, or -1 when
// the shell did not exit normally.
int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VxmsgTool, CompilesDumpsAndFailsClearly) {
  texts_test::TempDir dir;
  const std::string tool = VX_BINARY_DIR "/tools/vxmsg";
  // good.txt holds three messages of both kinds; bad.txt jumps from 0 to 5.
  dir.write("good.txt", "0\tutf16\tHello\\nworld\n1\t8bit\tcp\n2\tutf16\t\n");
  dir.write("bad.txt", "0\tutf16\tHello\n5\tutf16\tx\n");
  EXPECT_EQ(run(tool + " --help > /dev/null"), 0);
  EXPECT_EQ(run(tool + " compile " + dir.file("good.txt") + " " + dir.file("good.msg")), 0);
  EXPECT_EQ(run(tool + " dump " + dir.file("good.msg") + " > " + dir.file("dump.txt")), 0);
  EXPECT_EQ(read_all(dir.file("dump.txt")), "0\tutf16\tHello\\nworld\n1\t8bit\tcp\n2\tutf16\t\n");
  // A trailing number dumps only that message.
  EXPECT_EQ(run(tool + " dump " + dir.file("good.msg") + " 1 > " + dir.file("one.txt")), 0);
  EXPECT_EQ(read_all(dir.file("one.txt")), "1\t8bit\tcp\n");

  EXPECT_EQ(run(tool + " compile " + dir.file("bad.txt") + " " + dir.file("bad.msg") + " 2> " + dir.file("err.txt")), 1);
  EXPECT_NE(read_all(dir.file("err.txt")).find("line 2: expected message 1, found 5"), std::string::npos);
  // A failed compile must leave no output file.
  EXPECT_FALSE(std::ifstream(dir.file("bad.msg")).good());
  // --count 4 disagrees with the three messages in good.txt, message 3 does not exist, and a text
  // source is not an image; each exits 1.
  EXPECT_EQ(run(tool + " compile --count 4 " + dir.file("good.txt") + " " + dir.file("x.msg") + " 2>/dev/null"), 1);
  EXPECT_EQ(run(tool + " dump " + dir.file("good.msg") + " 3 2>/dev/null"), 1);
  EXPECT_EQ(run(tool + " dump " + dir.file("missing.msg") + " 2>/dev/null"), 1);
  EXPECT_EQ(run(tool + " dump " + dir.file("good.txt") + " 2>/dev/null"), 1);
  EXPECT_EQ(run(tool + " frobnicate 2>/dev/null"), 1);
}

// The build's command: the header from a catalogue source and its names
// file, a refusal on standard error with no header left behind, and an
// unchanged header left as it was (so that nothing recompiles for it).
TEST(VxmsgTool, MakesTheMessageIdHeader) {
  texts_test::TempDir dir;
  const std::string tool = VX_BINARY_DIR "/tools/vxmsg";
  dir.write("cat.txt", "0\tutf16\tHello\n1\t8bit\tcp\n2\tutf16\tBye\n");
  // Names are out of order, and message 1, the 8bit one, has none.
  dir.write("names.txt", "2\tkBye\n0\tkHello\n");
  dir.write("twice.txt", "0\tkHello\n2\tkHello\n");
  dir.write("beyond.txt", "3\tkAfter\n");
  const std::string header = dir.file("ids.h");
  const std::string names = tool + " names " + dir.file("cat.txt") + " ";
  ASSERT_EQ(run(names + dir.file("names.txt") + " " + header), 0);
  EXPECT_EQ(read_all(header),
            "// Generated by vxmsg from cat.txt and names.txt: edit those, not this file.\n"
            "#pragma once\n"
            "\n"
            "// The catalogue messages the program uses, by what they are for. The\n"
            "// message functions take these only: a bare number does not compile.\n"
            "enum class Msg : int {\n"
            "  kHello = 0,\n"
            "  kBye = 2,\n"
            "};\n");

  struct stat before {};
  ASSERT_EQ(stat(header.c_str(), &before), 0);
  // Backdates the header, reruns with the same inputs and expects the old time: identical output
  // is not rewritten.
  const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, header.c_str(), old_times, 0), 0);
  ASSERT_EQ(run(names + dir.file("names.txt") + " " + header), 0);
  struct stat after {};
  ASSERT_EQ(stat(header.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);

  // Refusals print "vxmsg: FILE: " and the library's message, exit 1 and write no header. Leaving
  // out the output path also exits 1.
  EXPECT_EQ(run(names + dir.file("twice.txt") + " " + dir.file("twice.h") + " 2> " + dir.file("err.txt")), 1);
  EXPECT_EQ(read_all(dir.file("err.txt")),
            "vxmsg: " + dir.file("twice.txt") + ": line 2: name kHello given twice (first on line 1)\n");
  EXPECT_FALSE(std::ifstream(dir.file("twice.h")).good());
  EXPECT_EQ(run(names + dir.file("beyond.txt") + " " + dir.file("beyond.h") + " 2> " + dir.file("err.txt")), 1);
  EXPECT_EQ(read_all(dir.file("err.txt")),
            "vxmsg: " + dir.file("beyond.txt") + ": line 1: message 3 is not in the catalogue (it holds 3 messages)\n");
  EXPECT_FALSE(std::ifstream(dir.file("beyond.h")).good());
  EXPECT_EQ(run(names + dir.file("names.txt") + " 2>/dev/null"), 1);
}

}  // namespace
