/*
 * Checks the name helpers from common/file_names.h. join_path resolves a name against a base path.
 * FileNameConverter turns UTF-16 names into the bytes of a given character set and back.
 * Table-driven suites pin single cases, a seeded random test checks that any byte string survives
 * from_bytes followed by to_bytes in four character sets, and a threaded test drives the
 * process-wide file_name_from_bytes / file_name_to_bytes pair from four threads at once. As the
 * tables pair them, a byte the set cannot decode is carried as the character U+F800 plus that
 * byte, so 0xE9 becomes U+F8E9.
 */
#include "common/file_names.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

using namespace Common;

// One row of the join_path table: the base path, the name resolved against it, and the path
// expected.
struct JoinCase {
  const char* base;
  const char* name;
  const char* expected;
};
// Lets gtest name a failing row by its two inputs instead of dumping the struct's raw bytes.
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.base << " + " << c.name; }

class JoinPath : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPath, Joins) {
  const JoinCase& c = GetParam();
  EXPECT_EQ(join_path(c.base, c.name), c.expected) << c.base << " + " << c.name;
}

// The rows set the rules. An absolute name replaces the base. Empty parts, "." and repeated or
// trailing slashes drop out. ".." removes one part but never climbs above "/", so "/x" +
// "../../.." gives "/". "..." is an ordinary name. An empty base keeps the result relative, so ""
// + "a/b" gives "a/b".
INSTANTIATE_TEST_SUITE_P(Table, JoinPath,
                         ::testing::Values(JoinCase{"/x", "a/./b/../c", "/x/a/c"},  //
                                           JoinCase{"/x", "/etc", "/etc"},          //
                                           JoinCase{"/usr/lib", "/etc", "/etc"},    //
                                           JoinCase{"/", "../..", "/"},             //
                                           JoinCase{"/x", "../../..", "/"},         //
                                           JoinCase{"/x/y", "..", "/x"},            //
                                           JoinCase{"/x/y", "/../a", "/a"},         //
                                           JoinCase{"/", "a", "/a"},                //
                                           JoinCase{"/x", "", "/x"},                //
                                           JoinCase{"/x", ".", "/x"},               //
                                           JoinCase{"/x", "a//b/", "/x/a/b"},       //
                                           JoinCase{"/x", "a/..", "/x"},            //
                                           JoinCase{"", "a/b", "a/b"},              //
                                           JoinCase{"/x", "...", "/x/..."}));

// One to_bytes row: the character set, the UTF-16 name, whether conversion succeeds, and the bytes
// expected when it does.
struct ToBytesCase {
  const char* charset;
  std::u16string name;
  bool ok;
  std::string bytes;
};
void PrintTo(const ToBytesCase& c, std::ostream* os) { *os << c.charset << " " << ::testing::PrintToString(c.name); }

class NameToBytes : public ::testing::TestWithParam<ToBytesCase> {};

TEST_P(NameToBytes, Converts) {
  const ToBytesCase& c = GetParam();
  FileNameConverter converter(c.charset);
  std::string bytes;
  // ASSERT stops the test on a wrong success flag, so the bytes are compared only when the outcome
  // matched the row.
  ASSERT_EQ(converter.to_bytes(c.name, bytes), c.ok) << c.charset;
  if (!c.ok) return;
  EXPECT_EQ(bytes, c.bytes);
  // Where the character set decodes every byte, a carried byte comes back as
  // the character it is in that set.
  if (std::string(c.charset) != "ISO-8859-1") {
    EXPECT_EQ(converter.from_bytes(bytes), c.name) << "round trip";
  }
}

// A character in U+F800..U+F8FF goes out as its low byte in each set tried here, even in UTF-8,
// which could encode it normally. A character the set cannot hold, or a lone surrogate, makes the
// whole name fail rather than being replaced.
INSTANTIATE_TEST_SUITE_P(
    Table, NameToBytes,
    ::testing::Values(
        ToBytesCase{"UTF-8", u"plain.txt", true, "plain.txt"},
        ToBytesCase{"UTF-8", u"caf\u00e9", true, "caf\xC3\xA9"},
        // carried bytes alone go out directly
        ToBytesCase{"UTF-8", u"a\uF8E9", true, "a\xE9"},
        // ... and also next to real characters, although UTF-8 could encode U+F8E9
        ToBytesCase{"UTF-8", u"\u00e9\uF8E9", true, "\xC3\xA9\xE9"},
        ToBytesCase{"UTF-8", u"\U0001F600", true, "\xF0\x9F\x98\x80"},
        ToBytesCase{"UTF-8", std::u16string(1, char16_t(0xD800)), false, ""},  // lone surrogate
        ToBytesCase{"US-ASCII", u"\u00e9", false, ""},
        ToBytesCase{"US-ASCII", u"x\uF8FF", true, "x\xFF"},
        ToBytesCase{"ISO-8859-1", u"caf\u00e9", true, "caf\xE9"},
        ToBytesCase{"ISO-8859-1", u"\u20ac", false, ""},  // no substitute character: the name fails
        ToBytesCase{"ISO-8859-1", u"\u00e9\uF880", true, "\xE9\x80"},
        ToBytesCase{"ISO-8859-1", u"\uF8E9", true, "\xE9"}));

// One from_bytes row: the character set, the raw bytes, and the UTF-16 name they must decode to.
struct FromBytesCase {
  const char* charset;
  std::string bytes;
  std::u16string name;
};
void PrintTo(const FromBytesCase& c, std::ostream* os) { *os << c.charset << " " << ::testing::PrintToString(c.bytes); }

class NameFromBytes : public ::testing::TestWithParam<FromBytesCase> {};

TEST_P(NameFromBytes, Converts) {
  const FromBytesCase& c = GetParam();
  FileNameConverter converter(c.charset);
  // Each row is checked both ways: decoding gives the name, and encoding that name must give the
  // original bytes back.
  EXPECT_EQ(converter.from_bytes(c.bytes), c.name);
  std::string back;
  ASSERT_TRUE(converter.to_bytes(c.name, back));
  EXPECT_EQ(back, c.bytes);
}

// Bytes that do not form a valid sequence are each carried alone. This covers a truncated UTF-8
// sequence, an encoded surrogate, and even the real three-byte encoding of U+F8E9, which must
// decode byte by byte or it would come back as the single byte 0xE9. In ISO-8859-1 every byte is a
// character, so 0xE9 decodes to U+00E9.
INSTANTIATE_TEST_SUITE_P(
    Table, NameFromBytes,
    ::testing::Values(FromBytesCase{"UTF-8", "a\xE9", u"a\uF8E9"},
                      FromBytesCase{"UTF-8", "\xC3\xA9\xE9", u"\u00e9\uF8E9"},
                      // a truncated sequence: each byte carried
                      FromBytesCase{"UTF-8", "\xF0\xA3x", u"\uF8F0\uF8A3x"},
                      // an encoded surrogate is not UTF-8
                      FromBytesCase{"UTF-8", "\xED\xA0\x80", u"\uF8ED\uF8A0\uF880"},
                      // U+F8E9 really encoded would go back as one byte: carried byte by byte
                      FromBytesCase{"UTF-8", "\xEF\xA3\xA9", u"\uF8EF\uF8A3\uF8A9"},
                      FromBytesCase{"US-ASCII", "\x80\xFF", u"\uF880\uF8FF"},
                      FromBytesCase{"ISO-8859-1", "\xE9", u"\u00e9"}));

TEST(FileNameConverter, AnyByteStringSurvivesTheRoundTrip) {
  // A fixed seed keeps the 2000 strings per character set the same on every run, so a failure can
  // be reproduced.
  std::mt19937 random(12345);
  for (const char* charset : {"UTF-8", "US-ASCII", "ISO-8859-1", "windows-1252"}) {
    FileNameConverter converter(charset);
    for (int i = 0; i < 2000; ++i) {
      // Lengths run from 1 to 12 bytes.
      std::string bytes(random() % 12 + 1, '\0');
      // Lean on the bytes that make multi-byte sequences.
      for (char& b : bytes) b = static_cast<char>(random() % 3 == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
      // Zero bytes are replaced with 'z', so no generated name contains a NUL.
      for (char& b : bytes)
        if (b == 0) b = 'z';
      std::u16string name = converter.from_bytes(bytes);
      std::string back;
      ASSERT_TRUE(converter.to_bytes(name, back)) << charset;
      ASSERT_EQ(back, bytes) << charset;
    }
  }
}

// Four threads each round-trip 2000 names through the shared process converter. Each thread counts
// its failures in its own slot, so the vector itself is never written from two threads.
TEST(FileNameConverter, ProcessConverterIsSharedSafely) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        // Each name mixes ASCII, a valid two-byte UTF-8 sequence and a stray 0xE9. The number is
        // unique per thread and iteration; thread 2, iteration 5 gives 20005.
        std::string bytes = "n\xC3\xA9\xE9" + std::to_string(t * 10000 + i);
        if (file_name_to_bytes(file_name_from_bytes(bytes)) != bytes) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}
