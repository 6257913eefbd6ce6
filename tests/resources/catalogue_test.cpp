/*
 * Tests the runtime catalogue: loading an image from a test directory, converting messages to the
 * terminal's code set, the English companion catalogue, errors built from messages, and shortening
 * texts to the screen width. The Catalogue fixture writes a standard image, sets LANG through
 * ScopedLang and loads again after each locale change. message_text returns a cached pointer that
 * stays the same across calls, while a width that shortens the text returns a new allocation.
 * Width checks read the column count through the global screen_columns_source, which the fixture
 * restores after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

#include "base/errors.h"
#include "resources/catalogue.h"
#include "resources/catalogue_errors.h"
#include "tests/support/scratch.h"
#include "texts_fixture.h"

namespace {

using texts_test::catalogue_entries;
using texts_test::catalogue_image;
using texts_test::numbered;

// Kinds of text the program's messages do not have, at numbers it does not
// name. 650 and two others are 8-bit, as in the product's file.
constexpr Msg kEmptyText = numbered(20);
constexpr Msg kNoBreakSpaceText = numbered(500);
constexpr Msg kCafeText = numbered(501);
constexpr Msg kWideText = numbered(502);
constexpr Msg kCodePageBytes = numbered(650);
constexpr Msg kLocaleBytes = numbered(3218);
constexpr Msg kFontSetBytes = numbered(3532);

// The fixture catalogue: the messages these tests look at, the others
// "Text N".
std::string standard_image() {
  // kMessageCount entries, each "Text N" unless listed here, with the three 8bit texts at their
  // product numbers.
  return catalogue_image(catalogue_entries(
      kMessageCount,
      {{kEmptyText, u""},
       {Msg::kCancelButton, u"Cancel"},
       {Msg::kYesButton, u"\u2382Yes"},
       {kNoBreakSpaceText, u"10\u00a0MB"},
       {kCafeText, u"Caf\u00e9"},
       {kWideText, u"\u4e00\u4e01 wide"},
       {Msg::kScreenTitle, u"Norvane Harbor Suite 10 Setup - Copyright (c) 2000-2009 Norvane"}},
      {{kCodePageBytes, "windows-850"}, {kLocaleBytes, "en_US"}, {kFontSetBytes, "iso10646-1,iso8859-1"}}));
}

class Catalogue : public testing::Test {
 protected:
  // This load runs under the process's own locale; tests that care call load_with to reload under
  // a chosen one.
  void SetUp() override {
    dir_.write("test.msg", standard_image());
    ASSERT_TRUE(load_display_catalogue("test.msg"));
  }
  void TearDown() override {
    // Fitting tests point screen_columns_source at a fake; restoring it keeps later tests on the
    // default source.
    screen_columns_source = saved_columns_;
  }
  void load_with(const char* lang) {
    lang_.emplace(lang);
    ASSERT_TRUE(load_display_catalogue("test.msg"));
  }

  texts_test::TempDir dir_;
  // Lets load_display_catalogue find the bare file names written into dir_.
  texts_test::FixtureOpener opener_{dir_.path()};
  std::optional<texts_test::ScopedLang> lang_;
  // Captured at construction, before any test changes it.
  int (*saved_columns_)() = screen_columns_source;
};

TEST_F(Catalogue, RepeatedRequestsGiveTheSamePointer) {
  load_with("en_US.UTF-8");
  const char* first = message_text(Msg::kCancelButton);
  EXPECT_STREQ(first, "Cancel");
  EXPECT_EQ(message_text(Msg::kCancelButton), first);
  // Width 0 takes the same cached path as no width at all.
  EXPECT_EQ(message_text(Msg::kCancelButton, 0), first);
  const char* english = english_text(Msg::kCancelButton);
  EXPECT_EQ(english_text(Msg::kCancelButton), english);
}

TEST_F(Catalogue, MnemonicMarkIsShownOnAUtf8Terminal) {
  load_with("en_US.UTF-8");
  EXPECT_STREQ(message_text(Msg::kYesButton), "\xE2\x8E\x82Yes");
  // message_length counts characters: the mark plus three letters is 4, not its six UTF-8 bytes.
  EXPECT_EQ(message_length(Msg::kYesButton), 4u);
}

// A terminal that cannot show the mnemonic mark gets the label without it,
// never an empty label; anything else it lacks becomes "?".
struct EightBitCase {
  const char* lang;
  const char* yes;   // kYesButton, "\u2382Yes"
  const char* cafe;  // kCafeText
  const char* wide;  // kWideText, two CJK ideographs
};

class EightBitTerminal : public Catalogue, public testing::WithParamInterface<EightBitCase> {};

TEST_P(EightBitTerminal, LabelsKeepTheirLetters) {
  load_with(GetParam().lang);
  EXPECT_STREQ(message_text(Msg::kYesButton), "Yes");
  EXPECT_EQ(message_length(Msg::kYesButton), 3u);
  EXPECT_STREQ(english_text(Msg::kYesButton), "Yes");
  EXPECT_STREQ(message_text(kCafeText), GetParam().cafe);
  EXPECT_STREQ(message_text(kWideText), GetParam().wide);
}

// Latin-1 keeps the accented letter as its single byte, while C and POSIX replace it with '?'. In
// all three locales each ideograph becomes one '?'.
INSTANTIATE_TEST_SUITE_P(Locales, EightBitTerminal,
                         testing::Values(EightBitCase{"en_US.ISO-8859-1", "Yes", "Caf\xE9", "?? wide"},
                                         EightBitCase{"C", "Yes", "Caf?", "?? wide"},
                                         EightBitCase{"POSIX", "Yes", "Caf?", "?? wide"}));

TEST_F(Catalogue, NoBreakSpaceIsAPlainSpaceOnScreenOnly) {
  load_with("en_US.UTF-8");
  EXPECT_STREQ(message_text(kNoBreakSpaceText), "10 MB");
  // english_text keeps the no-break space as UTF-8, while the display text puts a plain space in
  // its place.
  EXPECT_STREQ(english_text(kNoBreakSpaceText), "10\xC2\xA0MB");
}

TEST_F(Catalogue, EmptyMessage) {
  load_with("en_US.UTF-8");
  EXPECT_STREQ(message_text(kEmptyText), "");
  EXPECT_EQ(message_length(kEmptyText), 0u);
}

TEST_F(Catalogue, EightBitMessagesAreReadAsBytes) {
  // No load_with call: 8bit messages are raw bytes and read the same under any locale.
  EXPECT_STREQ(message_bytes(kCodePageBytes), "windows-850");
  EXPECT_STREQ(message_bytes(kLocaleBytes), "en_US");
  EXPECT_STREQ(message_bytes(kFontSetBytes), "iso10646-1,iso8859-1");
}

TEST_F(Catalogue, TextsLieInsideTheCatalogueBounds) {
  // Only pointers into the loaded image count; a converted display string and null do not.
  EXPECT_TRUE(in_catalogue_text(message_utf16(Msg::kCancelButton)));
  EXPECT_TRUE(in_catalogue_text(message_bytes(kCodePageBytes)));
  EXPECT_FALSE(in_catalogue_text(message_text(Msg::kCancelButton)));
  EXPECT_FALSE(in_catalogue_text(nullptr));
  EXPECT_EQ(message_string(Msg::kCancelButton), u"Cancel");
}

TEST_F(Catalogue, UnknownCodePageUsesThePlainConverter) {
  load_with("xx_XX.NO-SUCH-CODESET");
  // With an unknown codeset each character becomes its low byte: U+00E9 gives 0xE9, U+20AC gives
  // 0xAC.
  EXPECT_STREQ(message_text(kCafeText), "Caf\xE9");
  EXPECT_EQ(terminal_text(u"\u20ac1"), "\xAC" "1");
}

TEST_F(Catalogue, TerminalTextSubstitutesWhatTheCodePageLacks) {
  load_with("de_DE.ISO-8859-1");
  // In Latin-1 each character it cannot show, the non-BMP one included, becomes a single '?'. The
  // mnemonic mark is dropped, not replaced.
  EXPECT_EQ(terminal_text(u"\u00e4b\u20acc\U0001F600d"), "\xE4" "b?c?d");
  EXPECT_EQ(terminal_text(u"\u2382Delete"), "Delete");
  load_with("en_US.UTF-8");
  EXPECT_EQ(terminal_text(u"\u2382Delete \U0001F600"), "\xE2\x8E\x82" "Delete \xF0\x9F\x98\x80");
}

TEST_F(Catalogue, EnglishCompanionServesTheLogAndTheFallback) {
  // The companion's name is the loaded name with .en inserted before .msg.
  dir_.write("de.msg",
             catalogue_image(catalogue_entries(
                 kMessageCount, {{Msg::kCancelButton, u"Abbrechen"}, {Msg::kNextButton, u"Gr\u00f6\u00dfe \u03a9"}})));
  dir_.write("de.en.msg", catalogue_image(catalogue_entries(
                              kMessageCount, {{Msg::kCancelButton, u"Cancel"}, {Msg::kNextButton, u"Size"}})));
  lang_.emplace("de_DE.ISO-8859-1");
  ASSERT_TRUE(load_display_catalogue("de.msg"));
  EXPECT_STREQ(message_text(Msg::kCancelButton), "Abbrechen");
  EXPECT_STREQ(english_text(Msg::kCancelButton), "Cancel");
  // The display text cannot be shown in Latin-1 (Omega): the English one is.
  EXPECT_STREQ(message_text(Msg::kNextButton), "Size");
  // The length follows the English text shown in its place, not the German one.
  EXPECT_EQ(message_length(Msg::kNextButton), 4u);
}

// An error made from a catalogue message shows the user's language and
// keeps the English words for the log and the run's result.
TEST_F(Catalogue, CatalogueErrorsKeepTheirEnglishWords) {
  dir_.write("de.msg",
             catalogue_image(catalogue_entries(kMessageCount, {{Msg::kPackageNotFound, u"Paket %s nicht gefunden."}})));
  dir_.write("de.en.msg",
             catalogue_image(catalogue_entries(kMessageCount, {{Msg::kPackageNotFound, u"Cannot find package %s."}})));
  lang_.emplace("de_DE.UTF-8");
  ASSERT_TRUE(load_display_catalogue("de.msg"));
  FatalError error;
  // Both texts come from one message and the same argument: display from de.msg, English from
  // de.en.msg.
  format_catalogue_error(error, Msg::kPackageNotFound, "dkms");
  EXPECT_STREQ(error.text(), "Paket dkms nicht gefunden.");
  EXPECT_STREQ(error.english_text(), "Cannot find package dkms.");
  // Texts made without the catalogue are English already.
  FatalError plain;
  EXPECT_EQ(plain.english_text(), nullptr);
  // Before set_text the English text is null; after it, the set text serves as the English one.
  plain.set_text("Component ids not specified");
  EXPECT_STREQ(plain.english_text(), "Component ids not specified");
}

// Raised in one call: the same texts, logged once in English when made.
TEST_F(Catalogue, RaisedCatalogueErrorIsAFatalErrorInBothLanguages) {
  dir_.write("de.msg",
             catalogue_image(catalogue_entries(kMessageCount, {{Msg::kPackageNotFound, u"Paket %s nicht gefunden."}})));
  dir_.write("de.en.msg",
             catalogue_image(catalogue_entries(kMessageCount, {{Msg::kPackageNotFound, u"Cannot find package %s."}})));
  lang_.emplace("de_DE.UTF-8");
  ASSERT_TRUE(load_display_catalogue("de.msg"));
  // Captures the log to show that the English text is written exactly once when the error is
  // raised.
  vx_test::TempLog log;
  try {
    raise_catalogue_error(Msg::kPackageNotFound, "dkms");
    FAIL() << "nothing thrown";
  } catch (const FatalError& e) {
    // The thrown object is exactly FatalError, not a subclass.
    EXPECT_EQ(typeid(e), typeid(FatalError));
    EXPECT_STREQ(e.text(), "Paket dkms nicht gefunden.");
    EXPECT_STREQ(e.english_text(), "Cannot find package dkms.");
  }
  EXPECT_EQ(log.text(), "Cannot find package dkms.\n");
}

TEST_F(Catalogue, WithoutCompanionTheEnglishTextIsTheDisplayText) {
  load_with("en_US.UTF-8");
  EXPECT_STREQ(english_text(Msg::kCancelButton), "Cancel");
}

TEST_F(Catalogue, FittingNeedsTheScreen) {
  load_with("en_US.UTF-8");
  // Without the screen every width gives the cached text.
  EXPECT_EQ(message_text(Msg::kScreenTitle, 10), message_text(Msg::kScreenTitle));
  EXPECT_EQ(message_text(Msg::kScreenTitle, -1), message_text(Msg::kScreenTitle));
}

struct FitCase {
  int screen;
  int width;
  const char* expected;  // null: the whole text, unchanged
};

class Fitting : public Catalogue, public testing::WithParamInterface<FitCase> {};

// Read by fixed_screen_columns, which tests install as screen_columns_source to fake a screen this
// many columns wide.
int g_screen_columns = 80;
int fixed_screen_columns() { return g_screen_columns; }

TEST_P(Fitting, ShortensToTheScreenWidth) {
  load_with("en_US.UTF-8");
  g_screen_columns = GetParam().screen;
  screen_columns_source = &fixed_screen_columns;
  const char* whole = message_text(Msg::kScreenTitle);
  const char* fitted = message_text(Msg::kScreenTitle, GetParam().width);
  if (GetParam().expected == nullptr) {
    EXPECT_EQ(fitted, whole);
    return;
  }
  ASSERT_NE(fitted, whole);
  EXPECT_STREQ(fitted, GetParam().expected);
  // Width -1 means the full screen and -2 the screen less 6. With a 40-column screen, -2 allows 34
  // columns: the 31-column prefix plus "...".
  int columns = GetParam().width == -1 ? GetParam().screen : GetParam().width == -2 ? GetParam().screen - 6 : GetParam().width;
  EXPECT_LE(display_width(fitted, -1), columns);
  // A shortened text is a fresh heap allocation the caller frees; fitted_message_text gives the
  // same text as a std::string.
  std::free(const_cast<char*>(fitted));
  EXPECT_EQ(fitted_message_text(Msg::kScreenTitle, GetParam().width), GetParam().expected);
}

// The title is 63 columns, so width 63 or a full 80-column screen leaves it whole, while 62 keeps
// 59 columns plus three dots. Only two dots fit at 2 columns, as with -2 on an 8-column screen.
INSTANTIATE_TEST_SUITE_P(Widths, Fitting,
                         testing::Values(FitCase{80, -1, nullptr}, FitCase{80, -2, nullptr}, FitCase{80, 63, nullptr},
                                         FitCase{40, -1, "Norvane Harbor Suite 10 Setup - Copyr..."},
                                         FitCase{40, -2, "Norvane Harbor Suite 10 Setup -..."},
                                         FitCase{80, 62, "Norvane Harbor Suite 10 Setup - Copyright (c) 2000-2009 Nor..."},
                                         FitCase{80, 2, ".."}, FitCase{8, -2, ".."}));

TEST_F(Catalogue, FittingCountsWideCharactersTwice) {
  load_with("en_US.UTF-8");
  g_screen_columns = 6;
  screen_columns_source = &fixed_screen_columns;
  // "\u4e00\u4e01 wide" is 9 columns; four characters fill 6 columns, and
  // the last three of them become dots.
  std::string fitted = fitted_message_text(kWideText, -1);
  EXPECT_LE(display_width(fitted.c_str(), -1), 6);
  // One ideograph (2 columns) plus three dots is 5 columns; a second ideograph would not fit.
  EXPECT_EQ(fitted, "\xE4\xB8\x80...");
}

struct WidthCase {
  const char* text;
  int length;
  int width;
};

class DisplayWidth : public testing::TestWithParam<WidthCase> {
 protected:
  texts_test::ScopedLang lang_{"en_US.UTF-8"};
};

TEST_P(DisplayWidth, AddsThePositiveWidths) {
  EXPECT_EQ(display_width(GetParam().text, GetParam().length), GetParam().width);
}

// A tab adds nothing and an ideograph adds 2. Length 0 and null give 0. A cut or invalid sequence
// ends the count at the characters before it.
INSTANTIATE_TEST_SUITE_P(Cases, DisplayWidth,
                         testing::Values(WidthCase{"abc", -1, 3}, WidthCase{"abc", 2, 2}, WidthCase{"abc", 0, 0},
                                         WidthCase{nullptr, -1, 0}, WidthCase{"\xE4\xB8\x80x", -1, 3},
                                         WidthCase{"a\tb", -1, 2},
                                         // Decoding stops at a cut or broken sequence.
                                         WidthCase{"ab\xE4\xB8", -1, 2}, WidthCase{"ab\xFFzz", -1, 2},
                                         WidthCase{"e\xCC\x81", -1, 2}));

TEST(FitCharacters, CountsWhatFitsLessOne) {
  texts_test::ScopedLang lang("en_US.UTF-8");
  // A negative width or a null text gives -1; the other cases pin how many characters the fitter
  // keeps for a given width.
  EXPECT_EQ(fit_characters("abcdefghij", 4), 4);
  EXPECT_EQ(fit_characters("abc", 10), 2);
  EXPECT_EQ(fit_characters("\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80", 3), 1);
  EXPECT_EQ(fit_characters("a\tbcdef", 2), 2);
  EXPECT_EQ(fit_characters("abc", -1), -1);
  EXPECT_EQ(fit_characters(nullptr, 5), -1);
}

// Damaged or wrong catalogues: the load fails and what was loaded stays.
struct DamageCase {
  const char* name;
  std::string (*make)();
};

// Builds an image of `count` all-utf16 "Text N" messages.
std::string with_count(uint32_t count) {
  std::string image = catalogue_image(catalogue_entries(count, {}));
  return image;
}

class DamagedCatalogue : public Catalogue, public testing::WithParamInterface<DamageCase> {};

// Loads a good catalogue first, so a failed load must leave its texts in place, in both display
// and UTF-16 form.
TEST_P(DamagedCatalogue, FailsToLoad) {
  load_with("en_US.UTF-8");
  dir_.write("bad.msg", GetParam().make());
  EXPECT_FALSE(load_display_catalogue("bad.msg"));
  EXPECT_STREQ(message_text(Msg::kCancelButton), "Cancel");
  EXPECT_EQ(message_string(Msg::kYesButton), u"\u2382Yes");
}

// Refused images: entry counts of 3539 and 3541, an empty or cut file, a 0xFFFFFFFF text size, and
// one offset set to 0x7F7F7F7F.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedCatalogue,
    testing::Values(DamageCase{"count_3539", [] { return with_count(3539); }},
                    DamageCase{"count_3541", [] { return with_count(3541); }},
                    DamageCase{"empty_file", [] { return std::string(); }},
                    DamageCase{"cut_header", [] { return standard_image().substr(0, 6); }},
                    DamageCase{"cut_offsets", [] { return standard_image().substr(0, 8 + 4 * 100); }},
                    DamageCase{"cut_text_area",
                               [] {
                                 std::string image = standard_image();
                                 return image.substr(0, image.size() - 1);
                               }},
                    DamageCase{"huge_text_size",
                               [] {
                                 std::string image = standard_image();
                                 std::memset(image.data() + 4, 0xFF, 4);
                                 return image;
                               }},
                    DamageCase{"offset_beyond_text_area",
                               [] {
                                 std::string image = standard_image();
                                 // Message 339's offset lies at the 8-byte header plus 4 bytes per
                                 // earlier entry.
                                 std::memset(image.data() + 8 + 4 * 339, 0x7F, 4);
                                 return image;
                               }}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// A name with no file in dir_ fails to load.
TEST_F(Catalogue, MissingResourceFailsToLoad) { EXPECT_FALSE(load_display_catalogue("absent.msg")); }

TEST_F(Catalogue, UnterminatedLastTextEndsInsideTheAllocation) {
  std::string image = standard_image();
  // Make the last text run to the very end of the area without terminator.
  image[image.size() - 1] = 'x';
  // 8bit texts come last, and the font-set message has the highest number among them. So the last
  // two bytes are its final character and its terminator, and the text reads as its first 19
  // characters plus "yx".
  image[image.size() - 2] = 'y';
  dir_.write("open.msg", image);
  load_with("en_US.UTF-8");
  ASSERT_TRUE(load_display_catalogue("open.msg"));
  EXPECT_EQ(message_bytes(kFontSetBytes), std::string("iso10646-1,iso8859-1").substr(0, 19) + "yx");
}

}  // namespace
