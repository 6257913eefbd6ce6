// Text forms of value data and the comparison of registry names.
#include <gtest/gtest.h>
#include <unicode/uloc.h>
#include <unicode/utypes.h>

#include <string>

#include "registry/reg_key.h"
#include "registry/reg_value_text.h"

using Common::RegData;
using namespace Common::Registry;

namespace {

struct TextCase {
  const char* type;
  std::u16string text;
  RegData data;
};

class ValueTextRoundTrip : public ::testing::TestWithParam<TextCase> {};

TEST_P(ValueTextRoundTrip, EncodesAndDecodes) {
  const TextCase& c = GetParam();
  EXPECT_EQ(encode_value_text(c.data), c.text);
  EXPECT_STREQ(Common::reg_type_name(c.data.kind()), c.type);
  EXPECT_EQ(Common::reg_kind_from_name(c.type), c.data.kind());
  RegData read = RegData::string(u"previous");
  ASSERT_FALSE(decode_value_text(c.type, c.text, read).failed());
  EXPECT_EQ(read, c.data);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ValueTextRoundTrip,
    ::testing::Values(TextCase{"TString", u"/usr/lib/x", RegData::string(u"/usr/lib/x")},
                      TextCase{"TString", u"", RegData::string(u"")},
                      TextCase{"TMultiString", u"one\ntwo", RegData::multi_string({u"one", u"two"})},
                      TextCase{"TMultiString", u"one", RegData::multi_string({u"one"})},
                      TextCase{"TMultiString", u"a\n\nb\n", RegData::multi_string({u"a", u"", u"b", u""})},
                      TextCase{"Tdword", u"0", RegData::dword(0)},
                      TextCase{"Tdword", u"4294967295", RegData::dword(4294967295u)},
                      TextCase{"Tqword", u"18446744073709551615", RegData::qword(18446744073709551615ull)},
                      TextCase{"TBinaryValue", u"AAH/", RegData::binary({0x00, 0x01, 0xFF})},
                      TextCase{"TBinaryValue", u"", RegData::binary({})}));

TEST(ValueText, ReadingToleratesWhatWritingNeverProduces) {
  RegData data;
  ASSERT_FALSE(decode_value_text("TBinaryValue", u" AA\r\n\tH/ ", data).failed());
  EXPECT_EQ(data, RegData::binary({0x00, 0x01, 0xFF}));
  // Numbers keep the digits read before the first other character.
  ASSERT_FALSE(decode_value_text("Tdword", u"12abc", data).failed());
  EXPECT_EQ(data, RegData::dword(12));
  ASSERT_FALSE(decode_value_text("Tqword", u"junk", data).failed());
  EXPECT_EQ(data, RegData::qword(0));
  // An empty multi-string text is a list of no strings.
  ASSERT_FALSE(decode_value_text("TMultiString", u"", data).failed());
  EXPECT_EQ(data, RegData::multi_string({}));
}

TEST(ValueText, FailuresLeaveTheDataAlone) {
  RegData data = RegData::dword(7);
  EXPECT_EQ(decode_value_text("TFoo", u"x", data).code(), Common::RE_UNKNOWN_TYPE);
  EXPECT_EQ(decode_value_text("tstring", u"x", data).code(), Common::RE_UNKNOWN_TYPE);
  EXPECT_EQ(Common::reg_kind_from_name("tstring"), std::nullopt);
  EXPECT_EQ(Common::reg_kind_from_name(""), std::nullopt);
  EXPECT_EQ(decode_value_text("TBinaryValue", u"A=", data).code(), Common::FE_BAD_FORMAT);
  EXPECT_EQ(data, RegData::dword(7));
}

TEST(ValueText, QuotesAroundTheTextAreDropped) {
  EXPECT_EQ(unquote_value_text(u"\"abc\""), u"abc");
  EXPECT_EQ(unquote_value_text(u"x\"a\"b\"y"), u"a\"b");
  EXPECT_EQ(unquote_value_text(u"\"abc"), u"\"abc");
  EXPECT_EQ(unquote_value_text(u"\"\""), u"");
  EXPECT_EQ(unquote_value_text(u"abc"), u"abc");
}

TEST(RegistryNames, CompareByFullUpperCase) {
  struct {
    std::u16string a, b;
    bool equal;
  } cases[] = {
      {u"Software", u"SOFTWARE", true},  {u"Software", u"software", true}, {u"Norvane", u"Norvan", false},
      {u"stra\u00dfe", u"STRASSE", true},  // full upper-casing lengthens the sharp s
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true}, {u"", u"", true},      {u"a", u"b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry_names_equal(c.a, c.b), c.equal);
    EXPECT_EQ(NameMatcher(c.a).matches(c.b), c.equal);
    EXPECT_EQ(NameMatcher(c.b).matches(c.a), c.equal);
  }
}

// The matcher upper-cases ASCII candidates itself where the locale's rules
// for ASCII letters are the plain ones; elsewhere it leaves them to ICU. For
// every pair of ASCII code units, in both places, it must say what the full
// upper-casing says; a bound of the quick path off by one letter shows here.
TEST(RegistryNames, EveryAsciiPairComparesAsTheFullUpperCase) {
  struct {
    const char* locale;
    int equal_pairs;  // ordered pairs of code units that name the same key
  } cases[] = {
      {"en_US", 128 + 2 * 26},
      // "i" upper-cases to U+0130 and "I" stays: the one pair that differs.
      {"tr_TR", 128 + 2 * 25},
  };
  UErrorCode status = U_ZERO_ERROR;
  const std::string previous = uloc_getDefault();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    uloc_setDefault(c.locale, &status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    int equal_pairs = 0;
    for (char16_t a = 0; a < 0x80; ++a) {
      const std::u16string one(1, a);
      // Alone and inside a longer name, where the length test passes.
      const NameMatcher alone(one), inside(u"Key" + one + u"9");
      for (char16_t b = 0; b < 0x80; ++b) {
        const std::u16string other(1, b);
        const bool equal = registry_names_equal(one, other);
        equal_pairs += equal;
        EXPECT_EQ(alone.matches(other), equal) << std::hex << "U+" << int(a) << " against U+" << int(b);
        EXPECT_EQ(inside.matches(u"kEY" + other + u"9"), equal)
            << std::hex << "U+" << int(a) << " against U+" << int(b) << " inside a name";
      }
    }
    EXPECT_EQ(equal_pairs, c.equal_pairs);
  }
  uloc_setDefault(previous.c_str(), &status);
}

}  // namespace
