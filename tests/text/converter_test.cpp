/*
 * Checks the text converters against fixed bytes: the locale code page converter from the factory,
 * the ICU converter opened by name, the lenient UTF-8 converter and the plain low-byte one. Two
 * helpers size a buffer, call encode or decode and cut the string to the count returned, so each
 * case compares whole strings. Each locale test sets the language before it creates its converter.
 * Parameterised suites pair an input with its expected output; single tests pin down capacity
 * limits, error modes and which kinds the factory accepts.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/converter.h"
#include "tests/resources/texts_fixture.h"

namespace {

using Processor::Converter;
using Mode = Converter::ErrorMode;
using Kind = Converter::Kind;

// Sizes the buffer by max_bytes for the whole text, so a converter that keeps its own bound never
// runs short; the byte count encode returns trims the spare.
std::string encode_all(Converter& converter, const std::u16string& text) {
  std::string out(converter.max_bytes(text), '\0');
  out.resize(converter.encode(out.data(), out.size(), text));
  return out;
}

// Four units beyond the byte count leave room for every case here, where no byte yields more than
// one unit.
std::u16string decode_all(Converter& converter, const std::string& bytes) {
  std::u16string out(bytes.size() + 4, u'\0');
  out.resize(converter.decode(out.data(), out.size(), bytes.data(), bytes.size()));
  return out;
}

struct LocaleCase {
  const char* lang;
  std::u16string text;
  std::string bytes;
};

class DefaultConverter : public testing::TestWithParam<LocaleCase> {};

TEST_P(DefaultConverter, EncodesInTheLocalesCodePage) {
  // The language is set before create, so the converter takes this locale's code page.
  texts_test::ScopedLang lang(GetParam().lang);
  auto converter = Converter::create(Kind::kLocaleCodePage);
  ASSERT_TRUE(converter);
  EXPECT_EQ(encode_all(*converter, GetParam().text), GetParam().bytes);
  EXPECT_EQ(decode_all(*converter, GetParam().bytes), GetParam().text);
}

// The same ä gives one byte under ISO-8859-1 and two under UTF-8, so the code set part of the name
// picks the table.
INSTANTIATE_TEST_SUITE_P(
    Locales, DefaultConverter,
    testing::Values(LocaleCase{"de_DE.ISO-8859-1", u"\u00e4", "\xE4"}, LocaleCase{"en_US.UTF-8", u"\u00e4", "\xC3\xA4"},
                    LocaleCase{"de_DE.UTF-8@euro", u"\u20ac", "\xE2\x82\xAC"},
                    LocaleCase{"ru_RU.KOI8-R", u"\u0416", "\xF6"}));

// LC_ALL wins over LC_CTYPE, which wins over LANG: each setenv adds a variable higher in that
// order, and the reported code page follows it.
TEST(DefaultConverter, CodePageComesFromTheFirstSetVariable) {
  texts_test::ScopedLang lang("de_DE.ISO-8859-1");
  EXPECT_EQ(Processor::default_code_page(), "ISO-8859-1");
  setenv("LC_CTYPE", "ja_JP.eucJP", 1);
  EXPECT_EQ(Processor::default_code_page(), "eucJP");
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(Processor::default_code_page(), "UTF-8");
  // A name without a code set part leaves the C library's ("C" locale's)
  // code set: ASCII, which substitutes the umlaut.
  setenv("LC_ALL", "en_US", 1);
  auto converter = Converter::create(Kind::kLocaleCodePage);
  // No error mode is set, so the 0x1A written for ä is what a new converter does by default.
  EXPECT_EQ(encode_all(*converter, u"A\u00e4"), "A\x1A");
}

TEST(DefaultConverter, UnknownCodePageGivesAClosedConverter) {
  texts_test::ScopedLang lang("xx_XX.NO-SUCH-CODESET");
  // With a null name the converter follows LANG, and an unknown code set still yields an object;
  // closed, it refuses any mode and encodes nothing.
  auto converter = Processor::ConverterICU::open(nullptr);
  EXPECT_FALSE(converter->is_open());
  EXPECT_FALSE(converter->set_error_mode(Mode::kStop));
  char out[8];
  EXPECT_EQ(converter->encode(out, sizeof out, std::u16string(u"abc")), 0u);
}

struct ModeCase {
  Mode mode;
  std::string bytes;
};

class ErrorMode : public testing::TestWithParam<ModeCase> {};

TEST_P(ErrorMode, DecidesWhatHappensToUnmappableCharacters) {
  auto converter = Processor::ConverterICU::open("ISO-8859-1");
  ASSERT_TRUE(converter->is_open());
  ASSERT_TRUE(converter->set_error_mode(GetParam().mode));
  EXPECT_EQ(encode_all(*converter, u"a\u20acb"), GetParam().bytes);
}

// The euro has no byte in ISO-8859-1: substitute writes 0x1A in its place, skip drops it, and stop
// ends the output before it while keeping the a.
INSTANTIATE_TEST_SUITE_P(Modes, ErrorMode,
                         testing::Values(ModeCase{Mode::kSubstitute, "a\x1A" "b"}, ModeCase{Mode::kSkip, "ab"},
                                         ModeCase{Mode::kStop, "a"}));

TEST(ErrorMode, UnknownModeIsRefused) {
  auto converter = Processor::ConverterICU::open("ISO-8859-1");
  // Values no mode has, as a damaged caller could pass them.
  EXPECT_FALSE(converter->set_error_mode(static_cast<Mode>(3)));
  EXPECT_FALSE(converter->set_error_mode(static_cast<Mode>(-1)));
}

TEST(ConverterICU, BufferEncodeReportsNothingOnError) {
  auto converter = Processor::ConverterICU::open("ISO-8859-1");
  ASSERT_TRUE(converter->set_error_mode(Mode::kStop));
  std::u16string text = u"a\u20acb";
  char out[8];
  // The pointer-and-length encode reports 0 rather than a partial count when it stops at an
  // unmappable character.
  EXPECT_EQ(converter->encode(out, sizeof out, text.data(), text.size()), 0u);
  // Output too small for the whole text is an error as well.
  EXPECT_EQ(converter->encode(out, 2, u"abc", 3), 0u);
  // Exactly three bytes hold three ASCII units; no terminator is written or needed.
  EXPECT_EQ(converter->encode(out, 3, u"abc", 3), 3u);
  EXPECT_EQ(std::string(out, 3), "abc");
}

TEST(ConverterICU, StringEncodeNeverReportsMoreThanTheBuffer) {
  auto converter = Processor::ConverterICU::open("UTF-8");
  char out[4];
  // The string overload caps its count at the buffer: eight units into four bytes give 4.
  EXPECT_EQ(converter->encode(out, sizeof out, std::u16string(u"abcdefgh")), 4u);
}

TEST(ConverterICU, DecodeAppendAddsToTheString) {
  auto converter = Processor::ConverterICU::open("UTF-8");
  std::u16string text = u"x";
  EXPECT_EQ(converter->decode_append(text, "\xC3\xA9z", 3), 3u);
  EXPECT_EQ(text, u"x\u00e9z");
  // Three bytes per unit for this converter: 3 units give 9.
  EXPECT_EQ(converter->max_bytes(3), 9u);
}

struct DecodeCase {
  std::string bytes;
  std::u16string units;
};

class Utf8Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, ReadsLeniently) {
  Processor::ConverterUTF8 converter;
  EXPECT_EQ(decode_all(converter, GetParam().bytes), GetParam().units);
  std::u16string appended = u">";
  converter.decode_append(appended, GetParam().bytes.data(), GetParam().bytes.size());
  EXPECT_EQ(appended, u">" + GetParam().units);
}

// Bytes that cannot start a valid sequence, such as 0x80, 0xFF and 0xF5, each come out as the unit
// of the same value. Unchecked continuation: C3 41 gives (0x03 << 6) | (0x41 & 0x3F) = 0xC1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Decode,
    testing::Values(DecodeCase{"\x41\xC3\xA9\x42", u"\u0041\u00e9\u0042"}, DecodeCase{"\x80", u"\u0080"},
                    DecodeCase{"\xE2\x82\xAC", u"\u20ac"},
                    // A four-byte character is its surrogate pair.
                    DecodeCase{"\xF0\x9F\x98\x80", u"\U0001F600"},
                    // Each three-byte surrogate is its unit: an earlier
                    // writer's pair reads as the pair.
                    DecodeCase{"\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},
                    // Continuation bytes are not checked.
                    DecodeCase{"\xC3\x41", u"\u00c1"},
                    // A sequence cut off by the end of the input ends the text.
                    DecodeCase{"ab\xE2\x82", u"ab"}, DecodeCase{"\xFF\xF5", u"\u00ff\u00f5"}));

TEST(Utf8Decode, StopsAtTheCapacity) {
  Processor::ConverterUTF8 converter;
  char16_t out[2];
  // Decoding stops once two units fill the output, leaving the c unread.
  EXPECT_EQ(converter.decode(out, 2, "abc", 3), 2u);
  EXPECT_EQ(std::u16string(out, 2), u"ab");
}

struct EncodeCase {
  std::u16string units;
  std::string bytes;
};

class Utf8Encode : public testing::TestWithParam<EncodeCase> {};

TEST_P(Utf8Encode, WritesOneToThreeBytesPerUnit) {
  Processor::ConverterUTF8 converter;
  EXPECT_EQ(encode_all(converter, GetParam().units), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Encode,
                         testing::Values(EncodeCase{u"\u20ac", "\xE2\x82\xAC"}, EncodeCase{u"A\u00e9", "A\xC3\xA9"},
                                         // A pair is one four-byte character.
                                         EncodeCase{u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
                                         // A lone surrogate is encoded on its own.
                                         EncodeCase{std::u16string(1, char16_t(0xD83D)), "\xED\xA0\xBD"}));

TEST(Utf8Encode, SizesAndLimits) {
  Processor::ConverterUTF8 converter;
  // Four bytes per unit: 3 units give 12 and the two-unit string gives 8.
  EXPECT_EQ(converter.max_bytes(3), 12u);
  EXPECT_EQ(converter.max_bytes(std::u16string(u"ab")), 8u);
  char out[4];
  // A character that does not fit whole is not started.
  EXPECT_EQ(converter.encode(out, 4, u"a\u20ac", 2), 4u);
  // Four bytes hold a plus the three-byte euro; three leave only two after a, so the euro is not
  // started and the count is 1.
  EXPECT_EQ(converter.encode(out, 3, u"a\u20ac", 2), 1u);
  // The length 2 limits the input, not the string, so only ab is written.
  EXPECT_EQ(converter.encode(out, 4, u"abcdef", 2), 2u);
}

TEST(Utf8Encode, ErrorModeIsNotSupported) {
  Processor::ConverterUTF8 converter;
  // Each mode is refused, yet encoding still works: the euro keeps its three bytes.
  EXPECT_FALSE(converter.set_error_mode(Mode::kSubstitute));
  EXPECT_FALSE(converter.set_error_mode(Mode::kStop));
  EXPECT_EQ(encode_all(converter, u"\u20ac"), "\xE2\x82\xAC");
}

TEST(ConverterFast, TakesTheLowByteOfEachUnit) {
  auto converter = Converter::create_plain();
  // Only the low byte survives, so the euro 0x20AC becomes 0xAC; decoding widens each byte to one
  // unit, and max_bytes is one byte per unit.
  EXPECT_EQ(encode_all(*converter, u"\u20ac\u00e9A"), "\xAC\xE9" "A");
  EXPECT_EQ(decode_all(*converter, "\xE9" "A"), u"\u00e9A");
  EXPECT_EQ(converter->max_bytes(5), 5u);
  char out[2];
  // Two bytes of room take two of the three units, and that partial count is returned.
  EXPECT_EQ(converter->encode(out, 2, u"abc", 3), 2u);
  EXPECT_FALSE(converter->set_error_mode(Mode::kSkip));
}

TEST(ConverterFactory, KnowsKindsZeroAndOne) {
  texts_test::ScopedLang lang("en_US.UTF-8");
  // dynamic_cast checks the concrete class each of the two known kinds builds.
  EXPECT_NE(dynamic_cast<Processor::ConverterICU*>(Converter::create(Kind::kLocaleCodePage).get()), nullptr);
  EXPECT_NE(dynamic_cast<Processor::ConverterUTF8*>(Converter::create(Kind::kUtf8).get()), nullptr);
  // The other components' kinds (2 to 4) and values no kind has.
  for (int kind : {2, 3, 4, 5, 100, -1}) EXPECT_EQ(Converter::create(static_cast<Kind>(kind)), nullptr) << kind;
}

}  // namespace
