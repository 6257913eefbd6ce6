/*
 * Tests the terminal shims, that is, the program's own versions of the C library's character and
 * locale functions. Multibyte decoding and encoding follow the code set named by LANG. Each such
 * test sets LANG through ScopedLang, which resets the shims so they pick up the new value.
 * setlocale records names per category instead of loading locales. adopt_utf8_ctype and a UTF-8
 * LANG switch only the C library's character type. untranslated_copy keeps one shared copy per
 * distinct text.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/resources/texts_fixture.h"
#include "shims/terminal_shims.h"

namespace {

struct DecodeCase {
  const char* lang;
  std::string bytes;
  size_t result;
  // The input bytes, then the expected return value and the expected stored character.
  wchar_t stored;
};

class Mbrtowc : public testing::TestWithParam<DecodeCase> {};

TEST_P(Mbrtowc, DecodesOneCharacter) {
  texts_test::ScopedLang lang(GetParam().lang);
  // The sentinel 0x7777 shows whether a case wrote the target or not.
  wchar_t c = 0x7777;
  EXPECT_EQ(terminal_mbrtowc(&c, GetParam().bytes.data(), GetParam().bytes.size()), GetParam().result);
  EXPECT_EQ(c, GetParam().stored);
}

// These are the (size_t)-1 and (size_t)-2 returns that mbrtowc uses for an invalid sequence and an
// incomplete one.
constexpr size_t kIllegal = static_cast<size_t>(-1);
constexpr size_t kIncomplete = static_cast<size_t>(-2);

// Bytes after a complete character are not consumed: "\xC3\xA9zz" returns 2. A NUL returns 0 and
// stores 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mbrtowc,
    testing::Values(DecodeCase{"en_US.UTF-8", "\xC3\xA9", 2, 0xE9}, DecodeCase{"en_US.UTF-8", "\xC3\xA9zz", 2, 0xE9},
                    DecodeCase{"en_US.UTF-8", "\xC3", kIncomplete, 0x7777},
                    DecodeCase{"en_US.UTF-8", "\xFF" "A", kIllegal, 0x7777},
                    DecodeCase{"en_US.UTF-8", std::string("\0x", 2), 0, 0},
                    DecodeCase{"en_US.UTF-8", "\xF0\x9F\x98\x80", 4, 0x1F600},
                    DecodeCase{"de_DE.ISO-8859-1", "\xE9", 1, 0xE9}));

TEST(Mbrtowc, NoInputGivesZero) {
  texts_test::ScopedLang lang("en_US.UTF-8");
  // A null string gives 0 whatever n is. A null target still counts bytes, so "a" gives 1.
  EXPECT_EQ(terminal_mbrtowc(nullptr, nullptr, 4), 0u);
  EXPECT_EQ(terminal_mbrtowc(nullptr, "a", 0), 0u);
  EXPECT_EQ(terminal_mbrtowc(nullptr, "a", 1), 1u);
}

TEST(Mbrtowc, ACutSequenceDoesNotSpoilTheNextCall) {
  texts_test::ScopedLang lang("en_US.UTF-8");
  wchar_t c = 0;
  // The incomplete lead byte leaves no state behind, so the next call decodes "A" on its own.
  EXPECT_EQ(terminal_mbrtowc(&c, "\xC3", 1), kIncomplete);
  EXPECT_EQ(terminal_mbrtowc(&c, "A", 1), 1u);
  EXPECT_EQ(c, L'A');
}

struct EncodeCase {
  const char* lang;
  wchar_t wc;
  size_t result;
  std::string bytes;
};

class Wcrtomb : public testing::TestWithParam<EncodeCase> {};

TEST_P(Wcrtomb, EncodesOneCharacter) {
  texts_test::ScopedLang lang(GetParam().lang);
  // Eight bytes cover the longest UTF-8 form, four bytes as for 0x1F600. The output bytes are
  // compared only when the call succeeds.
  char out[8] = {};
  size_t n = terminal_wcrtomb(out, GetParam().wc);
  EXPECT_EQ(n, GetParam().result);
  if (n != kIllegal) {
    EXPECT_EQ(std::string(out, n), GetParam().bytes);
  }
}

// A surrogate (0xD800) and 0x110000 are rejected in UTF-8, and the euro sign has no byte in
// ISO-8859-1. NUL encodes as one zero byte.
INSTANTIATE_TEST_SUITE_P(Cases, Wcrtomb,
                         testing::Values(EncodeCase{"en_US.UTF-8", 0xE9, 2, "\xC3\xA9"},
                                         EncodeCase{"en_US.UTF-8", 0x1F600, 4, "\xF0\x9F\x98\x80"},
                                         EncodeCase{"en_US.UTF-8", 0, 1, std::string(1, '\0')},
                                         EncodeCase{"de_DE.ISO-8859-1", 0xE9, 1, "\xE9"},
                                         EncodeCase{"de_DE.ISO-8859-1", 0x20AC, kIllegal, ""},
                                         EncodeCase{"en_US.UTF-8", 0xD800, kIllegal, ""},
                                         EncodeCase{"en_US.UTF-8", 0x110000, kIllegal, ""}));

TEST(Wcrtomb, NullTargetActsAsZero) {
  texts_test::ScopedLang lang("en_US.UTF-8");
  // With a null target, the wide character is ignored and the result is that of encoding NUL: 1.
  EXPECT_EQ(terminal_wcrtomb(nullptr, 0x20AC), 1u);
}

TEST(Wctob, GivesOnlyOneByteCharacters) {
  for (const char* name : {"en_US.UTF-8", "de_DE.ISO-8859-1", "ru_RU.KOI8-R"}) {
    texts_test::ScopedLang lang(name);
    EXPECT_EQ(terminal_wctob(0x41), 0x41) << name;
  }
  texts_test::ScopedLang lang("en_US.UTF-8");
  // é takes two bytes in UTF-8, so it has no one-byte form and gives -1.
  EXPECT_EQ(terminal_wctob(0xE9), -1);
}

class Setlocale : public testing::Test {
 protected:
  void SetUp() override { reset_terminal_shims_for_tests(); }
  void TearDown() override { reset_terminal_shims_for_tests(); }
  // Members are built before SetUp runs, so each test starts with LC_ALL, LC_CTYPE and LANG unset.
  texts_test::ScopedLang lang_{nullptr};
};

TEST_F(Setlocale, RecordsNamesPerCategory) {
  EXPECT_STREQ(terminal_setlocale(LC_CTYPE, "xx_YY.Nowhere"), "xx_YY.Nowhere");
  EXPECT_STREQ(terminal_setlocale(LC_CTYPE, nullptr), "xx_YY.Nowhere");
  // A category that was never set reads "C". A query for LC_ALL returns its own entry, not a mix
  // of the others.
  EXPECT_STREQ(terminal_setlocale(LC_ALL, nullptr), "C");
  EXPECT_STREQ(terminal_setlocale(LC_ALL, "de_DE"), "de_DE");
  // LC_ALL does not touch the other entries.
  EXPECT_STREQ(terminal_setlocale(LC_CTYPE, nullptr), "xx_YY.Nowhere");
  EXPECT_STREQ(terminal_setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_STREQ(terminal_setlocale(LC_IDENTIFICATION, "fr_FR"), "fr_FR");
  // Category numbers 13 and -1 give null.
  EXPECT_EQ(terminal_setlocale(13, nullptr), nullptr);
  EXPECT_EQ(terminal_setlocale(-1, "x"), nullptr);
}

TEST_F(Setlocale, EmptyNameForLcAllTakesLang) {
  // With LANG unset, "" for LC_ALL gives null and the recorded entry stays "C".
  EXPECT_EQ(terminal_setlocale(LC_ALL, ""), nullptr);
  EXPECT_STREQ(terminal_setlocale(LC_ALL, nullptr), "C");
  setenv("LANG", "de_DE.ISO-8859-1", 1);
  EXPECT_STREQ(terminal_setlocale(LC_ALL, ""), "de_DE.ISO-8859-1");
  EXPECT_STREQ(terminal_setlocale(LC_ALL, nullptr), "de_DE.ISO-8859-1");
}

TEST_F(Setlocale, EmptyNameForACategoryReadsTheLocaleCommand) {
  // "locale" prints categories taken from LANG in quotation marks.
  setenv("LANG", "POSIX", 1);
  // The value shows in the locale command's quoted form, so it counts as coming from LANG and is
  // taken.
  EXPECT_STREQ(terminal_setlocale(LC_TIME, ""), "POSIX");
  // A category set by its own variable is printed without them: no value.
  setenv("LC_TIME", "POSIX", 1);
  EXPECT_EQ(terminal_setlocale(LC_TIME, ""), nullptr);
  // ScopedLang saves only three variables, so LC_TIME is cleared here by hand.
  unsetenv("LC_TIME");
}

TEST(AdoptUtf8Ctype, NamesWithUtf8CodeSets) {
  // Only the code set after the dot counts: "utf8" with a modifier still matches. A name with no
  // code set, or null, gives false.
  EXPECT_TRUE(locale_names_utf8("en_US.UTF-8"));
  EXPECT_TRUE(locale_names_utf8("de_DE.utf8@euro"));
  EXPECT_TRUE(locale_names_utf8("C.UTF-8"));
  EXPECT_FALSE(locale_names_utf8("en_US"));
  EXPECT_FALSE(locale_names_utf8("de_DE.ISO-8859-1"));
  EXPECT_FALSE(locale_names_utf8(nullptr));
}

// The screen library reads the C library's code set: with a UTF-8
// environment the recording setlocale must leave it at UTF-8, even for a
// locale that is not generated on this machine.
TEST(AdoptUtf8Ctype, SwitchesOnlyTheCLibrarysCtype) {
  using SetLocale = char* (*)(int, const char*);
  // RTLD_NEXT reaches the C library's setlocale, past the program's recording one.
  auto libc_setlocale = reinterpret_cast<SetLocale>(dlsym(RTLD_NEXT, "setlocale"));
  ASSERT_NE(libc_setlocale, nullptr);
  // The name is copied, because the next setlocale call may overwrite the buffer it points to.
  std::string numeric_before = libc_setlocale(LC_NUMERIC, nullptr);
  {
    texts_test::ScopedLang lang("de_DE.ISO-8859-1");
    EXPECT_FALSE(adopt_utf8_ctype());
    // A non-UTF-8 LANG leaves the C library at its default ASCII code set.
    EXPECT_STREQ(nl_langinfo(CODESET), "ANSI_X3.4-1968");
  }
  {
    texts_test::ScopedLang lang("en_US.UTF-8");
    terminal_setlocale(LC_ALL, "");
    EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    EXPECT_STREQ(terminal_setlocale(LC_ALL, nullptr), "en_US.UTF-8");
    // Only the character type changed; LC_NUMERIC is as it was before.
    EXPECT_EQ(numeric_before, libc_setlocale(LC_NUMERIC, nullptr));
  }
  // The C library's character type is put back to "C" so the following tests start from it.
  libc_setlocale(LC_CTYPE, "C");
  reset_terminal_shims_for_tests();
}

}  // namespace

namespace {

TEST(UntranslatedCopy, SameTextSameCopyDistinctTextsApart) {
  char first[] = "error: %s";
  char* a = untranslated_copy(first);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, first);  // a copy, not the caller's buffer
  EXPECT_STREQ(a, "error: %s");
  first[0] = 'E';  // the caller's buffer may change afterwards
  EXPECT_STREQ(a, "error: %s");
  // Equal text returns the same pointer as the first call, not a new copy.
  EXPECT_EQ(untranslated_copy("error: %s"), a);
  char* b = untranslated_copy("warning");
  EXPECT_NE(b, a);
  EXPECT_STREQ(b, "warning");
  EXPECT_EQ(untranslated_copy(nullptr), nullptr);
}

}  // namespace
