#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "resources/catalogue.h"
#include "resources/catalogue_errors.h"
#include "texts_fixture.h"

namespace {

using texts_test::catalogue_entries;
using texts_test::catalogue_image;

// The fixture catalogue: the messages these tests look at, the others
// "Text N". 650 and two others are 8-bit, as in the product's file.
std::string standard_image() {
  return catalogue_image(catalogue_entries(
      kMessageCount,
      {{20, u""},
       {339, u"Cancel"},
       {419, u"\u2382Yes"},
       {500, u"10\u00a0MB"},
       {501, u"Caf\u00e9"},
       {502, u"\u4e00\u4e01 wide"},
       {3261, u"Norvane Harbor Suite 10 Setup - Copyright (c) 2000-2009 Norvane"}},
      {{650, "windows-850"}, {3218, "en_US"}, {3532, "iso10646-1,iso8859-1"}}));
}

class Catalogue : public testing::Test {
 protected:
  void SetUp() override {
    dir_.write("test.msg", standard_image());
    ASSERT_TRUE(load_display_catalogue("test.msg"));
  }
  void TearDown() override {
    screen_columns_source = saved_columns_;
  }
  void load_with(const char* lang) {
    lang_.emplace(lang);
    ASSERT_TRUE(load_display_catalogue("test.msg"));
  }

  texts_test::TempDir dir_;
  texts_test::FixtureOpener opener_{dir_.path()};
  std::optional<texts_test::ScopedLang> lang_;
  int (*saved_columns_)() = screen_columns_source;
};

TEST_F(Catalogue, RepeatedRequestsGiveTheSamePointer) {
  load_with("en_US.UTF-8");
  const char* first = message_text(339);
  EXPECT_STREQ(first, "Cancel");
  EXPECT_EQ(message_text(339), first);
  EXPECT_EQ(message_text(339, 0), first);
  const char* english = english_text(339);
  EXPECT_EQ(english_text(339), english);
}

TEST_F(Catalogue, MnemonicMarkIsShownOnAUtf8Terminal) {
  load_with("en_US.UTF-8");
  EXPECT_STREQ(message_text(419), "\xE2\x8E\x82Yes");
  EXPECT_EQ(message_length(419), 4u);
}

// A terminal that cannot show the mnemonic mark gets the label without it,
// never an empty label; anything else it lacks becomes "?".
struct EightBitCase {
  const char* lang;
  const char* yes;  // message 419, "\u2382Yes"
  const char* cafe;  // message 501
  const char* wide;  // message 502, two CJK ideographs
};

class EightBitTerminal : public Catalogue, public testing::WithParamInterface<EightBitCase> {};

TEST_P(EightBitTerminal, LabelsKeepTheirLetters) {
  load_with(GetParam().lang);
  EXPECT_STREQ(message_text(419), "Yes");
  EXPECT_EQ(message_length(419), 3u);
  EXPECT_STREQ(english_text(419), "Yes");
  EXPECT_STREQ(message_text(501), GetParam().cafe);
  EXPECT_STREQ(message_text(502), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(Locales, EightBitTerminal,
                         testing::Values(EightBitCase{"en_US.ISO-8859-1", "Yes", "Caf\xE9", "?? wide"},
                                         EightBitCase{"C", "Yes", "Caf?", "?? wide"},
                                         EightBitCase{"POSIX", "Yes", "Caf?", "?? wide"}));

TEST_F(Catalogue, NoBreakSpaceIsAPlainSpaceOnScreenOnly) {
  load_with("en_US.UTF-8");
  EXPECT_STREQ(message_text(500), "10 MB");
  EXPECT_STREQ(english_text(500), "10\xC2\xA0MB");
}

TEST_F(Catalogue, EmptyMessage) {
  load_with("en_US.UTF-8");
  EXPECT_STREQ(message_text(20), "");
  EXPECT_EQ(message_length(20), 0u);
}

TEST_F(Catalogue, EightBitMessagesAreReadAsBytes) {
  EXPECT_STREQ(message_bytes(650), "windows-850");
  EXPECT_STREQ(message_bytes(3218), "en_US");
  EXPECT_STREQ(message_bytes(3532), "iso10646-1,iso8859-1");
}

TEST_F(Catalogue, TextsLieInsideTheCatalogueBounds) {
  EXPECT_TRUE(in_catalogue_text(message_utf16(339)));
  EXPECT_TRUE(in_catalogue_text(message_bytes(650)));
  EXPECT_FALSE(in_catalogue_text(message_text(339)));
  EXPECT_FALSE(in_catalogue_text(nullptr));
  EXPECT_EQ(message_string(339), u"Cancel");
}

TEST_F(Catalogue, UnknownCodePageUsesThePlainConverter) {
  load_with("xx_XX.NO-SUCH-CODESET");
  EXPECT_STREQ(message_text(501), "Caf\xE9");
  EXPECT_EQ(terminal_text(u"\u20ac1"), "\xAC" "1");
}

TEST_F(Catalogue, TerminalTextSubstitutesWhatTheCodePageLacks) {
  load_with("de_DE.ISO-8859-1");
  EXPECT_EQ(terminal_text(u"\u00e4b\u20acc\U0001F600d"), "\xE4" "b?c?d");
  EXPECT_EQ(terminal_text(u"\u2382Delete"), "Delete");
  load_with("en_US.UTF-8");
  EXPECT_EQ(terminal_text(u"\u2382Delete \U0001F600"), "\xE2\x8E\x82" "Delete \xF0\x9F\x98\x80");
}

TEST_F(Catalogue, EnglishCompanionServesTheLogAndTheFallback) {
  dir_.write("de.msg", catalogue_image(catalogue_entries(kMessageCount, {{339, u"Abbrechen"}, {380, u"Gr\u00f6\u00dfe \u03a9"}})));
  dir_.write("de.en.msg", catalogue_image(catalogue_entries(kMessageCount, {{339, u"Cancel"}, {380, u"Size"}})));
  lang_.emplace("de_DE.ISO-8859-1");
  ASSERT_TRUE(load_display_catalogue("de.msg"));
  EXPECT_STREQ(message_text(339), "Abbrechen");
  EXPECT_STREQ(english_text(339), "Cancel");
  // The display text cannot be shown in Latin-1 (Omega): the English one is.
  EXPECT_STREQ(message_text(380), "Size");
  EXPECT_EQ(message_length(380), 4u);
}

// An error made from a catalogue message shows the user's language and
// keeps the English words for the log and the run's result.
TEST_F(Catalogue, CatalogueErrorsKeepTheirEnglishWords) {
  dir_.write("de.msg", catalogue_image(catalogue_entries(kMessageCount, {{435, u"Paket %s nicht gefunden."}})));
  dir_.write("de.en.msg", catalogue_image(catalogue_entries(kMessageCount, {{435, u"Cannot find package %s."}})));
  lang_.emplace("de_DE.UTF-8");
  ASSERT_TRUE(load_display_catalogue("de.msg"));
  FatalError error;
  format_catalogue_error(error, 435, "dkms");
  EXPECT_STREQ(error.text(), "Paket dkms nicht gefunden.");
  EXPECT_STREQ(error.english_text(), "Cannot find package dkms.");
  // Texts made without the catalogue are English already.
  FatalError plain;
  EXPECT_EQ(plain.english_text(), nullptr);
  plain.set_text("Component ids not specified");
  EXPECT_STREQ(plain.english_text(), "Component ids not specified");
}

TEST_F(Catalogue, WithoutCompanionTheEnglishTextIsTheDisplayText) {
  load_with("en_US.UTF-8");
  EXPECT_STREQ(english_text(339), "Cancel");
}

TEST_F(Catalogue, FittingNeedsTheScreen) {
  load_with("en_US.UTF-8");
  // Without the screen every width gives the cached text.
  EXPECT_EQ(message_text(3261, 10), message_text(3261));
  EXPECT_EQ(message_text(3261, -1), message_text(3261));
}

struct FitCase {
  int screen;
  int width;
  const char* expected;  // null: the whole text, unchanged
};

class Fitting : public Catalogue, public testing::WithParamInterface<FitCase> {};

int g_screen_columns = 80;
int fixed_screen_columns() { return g_screen_columns; }

TEST_P(Fitting, ShortensToTheScreenWidth) {
  load_with("en_US.UTF-8");
  g_screen_columns = GetParam().screen;
  screen_columns_source = &fixed_screen_columns;
  const char* whole = message_text(3261);
  const char* fitted = message_text(3261, GetParam().width);
  if (GetParam().expected == nullptr) {
    EXPECT_EQ(fitted, whole);
    return;
  }
  ASSERT_NE(fitted, whole);
  EXPECT_STREQ(fitted, GetParam().expected);
  int columns = GetParam().width == -1 ? GetParam().screen : GetParam().width == -2 ? GetParam().screen - 6 : GetParam().width;
  EXPECT_LE(display_width(fitted, -1), columns);
  std::free(const_cast<char*>(fitted));
  EXPECT_EQ(fitted_message_text(3261, GetParam().width), GetParam().expected);
}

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
  std::string fitted = fitted_message_text(502, -1);
  EXPECT_LE(display_width(fitted.c_str(), -1), 6);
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

INSTANTIATE_TEST_SUITE_P(Cases, DisplayWidth,
                         testing::Values(WidthCase{"abc", -1, 3}, WidthCase{"abc", 2, 2}, WidthCase{"abc", 0, 0},
                                         WidthCase{nullptr, -1, 0}, WidthCase{"\xE4\xB8\x80x", -1, 3},
                                         WidthCase{"a\tb", -1, 2},
                                         // Decoding stops at a cut or broken sequence.
                                         WidthCase{"ab\xE4\xB8", -1, 2}, WidthCase{"ab\xFFzz", -1, 2},
                                         WidthCase{"e\xCC\x81", -1, 2}));

TEST(FitCharacters, CountsWhatFitsLessOne) {
  texts_test::ScopedLang lang("en_US.UTF-8");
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

std::string with_count(uint32_t count) {
  std::string image = catalogue_image(catalogue_entries(count, {}));
  return image;
}

class DamagedCatalogue : public Catalogue, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedCatalogue, FailsToLoad) {
  load_with("en_US.UTF-8");
  dir_.write("bad.msg", GetParam().make());
  EXPECT_FALSE(load_display_catalogue("bad.msg"));
  EXPECT_STREQ(message_text(339), "Cancel");
  EXPECT_EQ(message_string(419), u"\u2382Yes");
}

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
                                 std::memset(image.data() + 8 + 4 * 339, 0x7F, 4);
                                 return image;
                               }}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST_F(Catalogue, MissingResourceFailsToLoad) { EXPECT_FALSE(load_display_catalogue("absent.msg")); }

TEST_F(Catalogue, UnterminatedLastTextEndsInsideTheAllocation) {
  std::string image = standard_image();
  // Make the last text run to the very end of the area without terminator.
  image[image.size() - 1] = 'x';
  image[image.size() - 2] = 'y';
  dir_.write("open.msg", image);
  load_with("en_US.UTF-8");
  ASSERT_TRUE(load_display_catalogue("open.msg"));
  EXPECT_EQ(message_bytes(3532), std::string("iso10646-1,iso8859-1").substr(0, 19) + "yx");
}

}  // namespace
