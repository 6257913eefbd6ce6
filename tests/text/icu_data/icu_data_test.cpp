// The cut ICU data against what vxsetup asks of ICU. Linked as the program
// is: static libicuuc with the cut data in place of libicudata.
//
// Every code page a Linux locale can name is opened by the name glibc gives
// it (nl_langinfo(CODESET), the part of LANG after the dot) and has to
// convert its sample both ways exactly as glibc's iconv does: a table left
// out of the data makes the open fail, a wrong table makes the bytes differ.

#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Opened as the program opens them: by name, and failing on anything the
// code page cannot carry instead of substituting (a substitute would hide a
// wrong table behind a question mark).
Converter open_strict(const std::string& name, UErrorCode& status) {
  Converter c(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  return c;
}

std::optional<std::string> icu_encode(const std::string& name, const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c = open_strict(name, status);
  if (!c) return std::nullopt;
  std::string out(text.size() * 8 + 16, '\0');
  int32_t n = ucnv_fromUChars(c.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                              static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::u16string> icu_decode(const std::string& name, const std::string& bytes) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c = open_strict(name, status);
  if (!c) return std::nullopt;
  std::u16string out(bytes.size() + 16, u'\0');
  int32_t n = ucnv_toUChars(c.get(), out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

const char* const kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

std::optional<std::string> glibc_convert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(in.size() * 8 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  if (r != static_cast<size_t>(-1)) r = iconv(cd, nullptr, nullptr, &dst, &dst_left);
  iconv_close(cd);
  // A character the code page lacks fails the call; glibc's reversible count
  // (a non-zero result) is a substitution and fails too.
  if (r != 0) return std::nullopt;
  out.resize(out.size() - dst_left);
  return out;
}

std::optional<std::string> glibc_encode(const std::string& name, const std::u16string& text) {
  return glibc_convert(name.c_str(), kUtf16,
                       std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
}

std::optional<std::u16string> glibc_decode(const std::string& name, const std::string& bytes) {
  auto units = glibc_convert(kUtf16, name.c_str(), bytes);
  if (!units) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(units->data()), units->size() / 2);
}

std::string hex(const std::optional<std::string>& bytes) {
  if (!bytes) return "(failed)";
  std::ostringstream s;
  for (unsigned char b : *bytes) s << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
  return s.str();
}

std::string hex(const std::optional<std::u16string>& text) {
  if (!text) return "(failed)";
  std::ostringstream s;
  for (char16_t u : *text) s << std::hex << static_cast<unsigned>(u) << ' ';
  return s.str();
}

// The name as it appears in a locale name after glibc normalised it
// ("ja_JP.eucjp", "hy_AM.armscii8"): letters and digits, lower case, "iso"
// in front of a name that is all digits.
std::string locale_name_form(const std::string& name) {
  std::string out;
  bool digits_only = true;
  for (char c : name) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      digits_only = false;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      out += c;
    }
  }
  return digits_only ? "iso" + out : out;
}

struct CodePage {
  const char* name;  // glibc's name, as nl_langinfo(CODESET) reports it
  std::u16string sample;
};

// Samples use letters and signs particular to each code page: accented and
// national letters, the euro sign where the code page has one, its
// punctuation, and for the multi-byte ones each kind of sequence (half-width
// katakana, JIS X 0212 and CNS plane 2 characters, four-byte GB18030,
// a supplementary HKSCS character).
const CodePage kCodePages[] = {
    {"ISO-8859-1", u"Größe, naïve façade: ¿señor? ÿ"},
    {"ISO-8859-2", u"Žluťoučký kůň úpěl ďábelské ódy; Łódź, Świętokrzyskie"},
    {"ISO-8859-3", u"Ĉiuĵaŭde ŝi manĝas ĥoran; Ħamrun, ċ ġ ż"},
    {"ISO-8859-4", u"Ģērbšanās, ķīla, ļņ; ĸ Ŗ Ū Ž Ą Į"},
    {"ISO-8859-5", u"Съешь же ещё этих мягких булок: Ђђ Її Єє Ўў №"},
    {"ISO-8859-6", u"مرحبا بالعالم؛ كيف حالك؟"},
    {"ISO-8859-7", u"Ξεσκεπάζω την ψυχοφθόρα βδελυγμία ΐΰ €"},
    {"ISO-8859-8", u"שלום עולם × ÷ ‗"},
    {"ISO-8859-9", u"Pijamalı hasta yağız şoföre çabucak güvendi; İĞŞ"},
    {"ISO-8859-10", u"Sámegiella: Ŋŋ Đđ Ŧŧ Ææ Ĩĩ ĸ"},
    {"ISO-8859-11", u"ภาษาไทย สวัสดีครับ ๑๒๓ ฿"},
    {"ISO-8859-13", u"Įžymūs ąčęėįšųūž „citata“ Ļļ Ņņ"},
    {"ISO-8859-14", u"Ŵŷ, ẁ ẃ ẅ ỳ, Ḃḃ Ċċ Ḋḋ Ḟḟ Ġġ Ṁṁ Ṗṗ Ṡṡ Ṫṫ"},
    {"ISO-8859-15", u"Œuvre à 5 € : Šš Žž Ÿ œ"},
    {"ISO-8859-16", u"Științele exacte: ăâîșț ĂÂÎȘȚ „Ő Ű” €"},
    {"KOI8-R", u"Съешь же ещё этих мягких булок ═║╬"},
    {"KOI8-U", u"Їжак ґава єнот і Ґ Є І Ї"},
    {"KOI8-T", u"Тоҷикистон: ӯ ҳ қ ғ ӣ Ҷ ҷ №"},
    {"RK1048", u"Қазақстан: ә ғ қ ң ө ұ ү һ і Әә"},
    {"PT154", u"Қазақ тілі: әғқңөұүһі ӘҒҚҢӨҰҮҺІ"},
    {"CP1251", u"Привет, мир — «Ђ» ‰ € №"},
    // Points that glibc does not combine with their letter (it turns vav
    // with holam into one character when reading, ICU does not).
    {"CP1255", u"שָׁלֹם לְכֻלָּם ₪ €"},
    {"CP1256", u"مرحبا پچژگ ک ہ ے €"},
    {"GEORGIAN-PS", u"ქართული ენა და დამწერლობა"},
    {"TIS-620", u"ภาษาไทย สวัสดีครับ ๑๒๓ ฿"},
    {"VISCII", u"Tiếng Việt có dấu: Ằ Ẵ ỹ Ỹ ơ Ơ ư Ư đ Đ"},
    // Ǹ and Ć are a letter and a combining accent in this code page.
    {"TCVN5712-1", u"Tiếng Việt có dấu: ằ ẵ ỹ ơ ư đ Đ Ǹ Ć"},
    // The parentheses exist twice in this code page; both sides write 0x28.
    {"ARMSCII-8", u"Հայերեն (լեզու)՝ «Բարեւ» ։ ՞"},
    {"EUC-JP", u"日本語のテキスト、ｶﾀｶﾅ 丂"},
    {"EUC-KR", u"한국어 텍스트 ㄱㄴ ㉠"},
    {"EUC-TW", u"中文繁體測試 乂"},
    {"SHIFT_JIS", u"日本語のテキスト、ｶﾀｶﾅ"},
    {"GB2312", u"简体中文测试，你好"},
    {"GBK", u"简体中文 繁體 丂 〇"},
    {"GB18030", u"中文 ᠠᠡ 𠀀 € ǹ"},
    {"BIG5", u"繁體中文測試，你好"},
    {"BIG5-HKSCS", u"佢哋喺度食嘢 𧉧"},
    {"UTF-8", u"Grüße, 日本, 😀"},
    {"UTF-16", u"Grüße, 日本, 😀"},
    {"UTF-16LE", u"Grüße, 日本, 😀"},
    {"UTF-16BE", u"Grüße, 日本, 😀"},
    {"UTF-32", u"Grüße, 日本, 😀"},
    {"UTF-32LE", u"Grüße, 日本, 😀"},
    {"UTF-32BE", u"Grüße, 日本, 😀"},
    // The C locale's code set.
    {"ANSI_X3.4-1968", u"plain ASCII only"},
};

void PrintTo(const CodePage& page, std::ostream* out) { *out << page.name; }

class CodePageTest : public testing::TestWithParam<CodePage> {};

TEST_P(CodePageTest, ConvertsBothWaysAsGlibcDoes) {
  const CodePage& page = GetParam();
  UErrorCode status = U_ZERO_ERROR;
  ASSERT_TRUE(open_strict(page.name, status)) << page.name << ": " << u_errorName(status);
  std::optional<std::string> glibc_bytes = glibc_encode(page.name, page.sample);
  ASSERT_TRUE(glibc_bytes) << "glibc cannot write the sample in " << page.name;
  std::optional<std::string> icu_bytes = icu_encode(page.name, page.sample);
  ASSERT_TRUE(icu_bytes) << "ICU cannot write the sample in " << page.name;
  EXPECT_EQ(hex(icu_bytes), hex(glibc_bytes));
  EXPECT_EQ(hex(icu_decode(page.name, *glibc_bytes)), hex(page.sample));
  EXPECT_EQ(hex(glibc_decode(page.name, *icu_bytes)), hex(page.sample));
}

TEST_P(CodePageTest, LocaleNameFormOpensTheSameConverter) {
  const CodePage& page = GetParam();
  UErrorCode status = U_ZERO_ERROR;
  Converter by_name = open_strict(page.name, status);
  Converter by_locale_form = open_strict(locale_name_form(page.name), status);
  ASSERT_TRUE(U_SUCCESS(status)) << locale_name_form(page.name) << ": " << u_errorName(status);
  EXPECT_STREQ(ucnv_getName(by_name.get(), &status), ucnv_getName(by_locale_form.get(), &status));
}

INSTANTIATE_TEST_SUITE_P(GlibcCharmaps, CodePageTest, testing::ValuesIn(kCodePages),
                         [](const testing::TestParamInfo<CodePage>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name)) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

// The licence reader opens whatever ucnv_detectUnicodeSignature names; all of
// those are converters without tables and must stay in the alias table.
TEST(Signature, DetectedConverterOpensAndReadsTheText) {
  const std::u16string text = u"\uFEFFLizenz: Grüße, 日本 😀";
  for (const char* name : {"UTF-8", "UTF-16BE", "UTF-16LE", "UTF-32BE", "UTF-32LE", "UTF-7", "SCSU", "BOCU-1"}) {
    SCOPED_TRACE(name);
    std::optional<std::string> bytes = icu_encode(name, text);
    ASSERT_TRUE(bytes);
    UErrorCode status = U_ZERO_ERROR;
    int32_t signature = 0;
    const char* detected =
        ucnv_detectUnicodeSignature(bytes->data(), static_cast<int32_t>(bytes->size()), &signature, &status);
    ASSERT_TRUE(U_SUCCESS(status) && detected != nullptr);
    EXPECT_STREQ(detected, name);
    EXPECT_GT(signature, 0);
    // Read from the start: BOCU-1 cannot be read from just after its
    // signature, whatever the data (its state depends on the signature).
    EXPECT_EQ(hex(icu_decode(detected, *bytes)), hex(text));
  }
}

// Every name of Debian's full alias table resolves as it did there, or, when
// its converter's table was cut, fails to open: no name may come to open a
// different converter. Names ICU knows for tables that Debian's data lacks
// (ISO-8859-16, PT154, RK1048) may now open the table made from glibc's
// charmap. The reference lines ("name<TAB>converter", or "name<TAB>-" when
// the name does not open) come from the shared, full ICU at build time.
TEST(AliasTable, ResolvesAsTheFullTable) {
  std::ifstream reference(ICUDATA_ALIAS_REFERENCE);
  ASSERT_TRUE(reference) << ICUDATA_ALIAS_REFERENCE;
  std::string line;
  int resolved = 0, cut = 0;
  while (std::getline(reference, line)) {
    std::string alias = line.substr(0, line.find('\t'));
    std::string full = line.substr(line.find('\t') + 1);
    UErrorCode status = U_ZERO_ERROR;
    Converter kept(ucnv_open(full.c_str(), &status));
    bool stays = full != "-" && U_SUCCESS(status);
    status = U_ZERO_ERROR;
    Converter opened(ucnv_open(alias.c_str(), &status));
    if (stays) {
      ASSERT_TRUE(U_SUCCESS(status)) << alias << " no longer opens " << full;
      EXPECT_STREQ(ucnv_getName(opened.get(), &status), full.c_str()) << alias;
      ++resolved;
    } else if (U_SUCCESS(status)) {
      std::string now = ucnv_getName(opened.get(), &status);
      EXPECT_TRUE(full == "-" && now.starts_with("glibc-"))
          << alias << " opens " << now << " here but " << full << " with the full data";
    } else {
      ++cut;
    }
  }
  // Guards against an empty or truncated reference passing unnoticed.
  EXPECT_GT(resolved, 200);
  EXPECT_GT(cut, 1000);
}

// ICU reads the default locale once per process from LC_ALL, LC_MESSAGES or
// LANG (the program never sets the C library's locale), so each of these runs
// in a process of its own with that environment (CMakeLists.txt). The
// program upper-cases with the default locale (u_strToUpper with a null
// locale) and checks for Turkish and Azeri by uloc_getLanguage.
std::u16string upper_default(const std::u16string& text) {
  std::u16string out(text.size() * 3, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToUpper(out.data(), static_cast<int32_t>(out.size()), text.data(),
                           static_cast<int32_t>(text.size()), nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(n) : 0);
  return out;
}

std::string default_language() {
  char language[16] = "";
  UErrorCode status = U_ZERO_ERROR;
  uloc_getLanguage(uloc_getDefault(), language, sizeof language, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  return language;
}

TEST(LocaleFromEnvironment, TurkishDotsTheCapitalI) {  // LANG=tr_TR.UTF-8
  EXPECT_STREQ(uloc_getDefault(), "tr_TR");
  EXPECT_EQ(default_language(), "tr");
  EXPECT_EQ(hex(upper_default(u"istanbul straße ıi")), hex(u"İSTANBUL STRASSE Iİ"));
}

TEST(LocaleFromEnvironment, GermanKeepsThePlainI) {  // LANG=de_DE.UTF-8
  EXPECT_STREQ(uloc_getDefault(), "de_DE");
  EXPECT_EQ(default_language(), "de");
  EXPECT_EQ(hex(upper_default(u"istanbul straße ıi")), hex(u"ISTANBUL STRASSE II"));
}

}  // namespace
