// This executable carries the program's exported character functions, as the
// setup program does; a shared library loaded into it must bind to them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cwchar>

#include "shims/char_width.h"
#include "shims/terminal_shims.h"

namespace {

class LoadedProbe : public testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(VX_WIDTH_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    wcwidth_ = reinterpret_cast<int (*)(int)>(dlsym(handle_, "probe_wcwidth"));
    wcswidth_ = reinterpret_cast<int (*)(const wchar_t*, size_t)>(dlsym(handle_, "probe_wcswidth"));
    setlocale_ = reinterpret_cast<const char* (*)(int, const char*)>(dlsym(handle_, "probe_setlocale"));
    mbrtowc_ = reinterpret_cast<size_t (*)(wchar_t*, const char*, size_t)>(dlsym(handle_, "probe_mbrtowc"));
    ASSERT_TRUE(wcwidth_ && wcswidth_ && setlocale_ && mbrtowc_);
  }
  void TearDown() override {
    set_cjk_widths(0);
    if (handle_ != nullptr) dlclose(handle_);
  }

  void* handle_ = nullptr;
  int (*wcwidth_)(int) = nullptr;
  int (*wcswidth_)(const wchar_t*, size_t) = nullptr;
  const char* (*setlocale_)(int, const char*) = nullptr;
  size_t (*mbrtowc_)(wchar_t*, const char*, size_t) = nullptr;
};

TEST_F(LoadedProbe, WidthsComeFromTheProgramsTables) {
  auto libc_wcwidth = reinterpret_cast<int (*)(wchar_t)>(dlsym(RTLD_NEXT, "wcwidth"));
  ASSERT_NE(libc_wcwidth, nullptr);
  // The C library gives a combining mark no column (or none at all in "C").
  EXPECT_NE(libc_wcwidth(0x0301), 1);
  EXPECT_EQ(wcwidth_(0x0301), 1);
  EXPECT_EQ(wcwidth_(0x4E00), 2);
  const wchar_t text[] = {0x61, 0x4E00, 0x62, 0};
  EXPECT_EQ(wcswidth_(text, 10), 4);
}

TEST_F(LoadedProbe, CjkSwitchOfTheProgramReachesTheLibrary) {
  EXPECT_EQ(wcwidth_(0x00B0), 1);
  set_cjk_widths(1);
  EXPECT_EQ(wcwidth_(0x00B0), 2);
  EXPECT_EQ(wcwidth_(0x00A0), 1);
}

TEST_F(LoadedProbe, SetlocaleOnlyRecordsNames) {
  // The C library would refuse a locale that does not exist.
  EXPECT_STREQ(setlocale_(LC_MESSAGES, "xx_YY.Nowhere"), "xx_YY.Nowhere");
  EXPECT_STREQ(setlocale_(LC_MESSAGES, nullptr), "xx_YY.Nowhere");
  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "xx_YY.Nowhere");
}

TEST_F(LoadedProbe, MultibyteDecodingGoesThroughIcu) {
  setenv("LC_ALL", "en_US.UTF-8", 1);
  reset_terminal_shims_for_tests();
  wchar_t c = 0;
  // The C library in its "C" locale would refuse these bytes.
  EXPECT_EQ(mbrtowc_(&c, "\xC3\xA9", 2), 2u);
  EXPECT_EQ(c, 0xE9);
  EXPECT_EQ(mbrtowc_(&c, "\xC3", 1), static_cast<size_t>(-2));
  unsetenv("LC_ALL");
  reset_terminal_shims_for_tests();
}

}  // namespace

#ifdef VX_HAVE_SLANG
extern "C" int SLutf8_enable(int mode);

namespace {

// newtInit asks the screen library to decide UTF-8 mode by itself: slang calls
// setlocale(LC_ALL, "") (the program's recording one) and then reads the C
// library's nl_langinfo(CODESET). The program's setlocale must leave the C
// library's code set matching the environment for slang to draw UTF-8.
TEST(ScreenLibrary, DecidesUtf8ModeFromTheEnvironment) {
  using SetLocale = char* (*)(int, const char*);
  auto libc_setlocale = reinterpret_cast<SetLocale>(dlsym(RTLD_NEXT, "setlocale"));
  ASSERT_NE(libc_setlocale, nullptr);
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  setenv("LANG", "de_DE.ISO-8859-1", 1);
  EXPECT_EQ(SLutf8_enable(-1), 0);
  // en_US.UTF-8 is not generated on every machine; C.UTF-8 stands in for it.
  setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(SLutf8_enable(-1), 1);
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "en_US.UTF-8");
  libc_setlocale(LC_CTYPE, "C");
  unsetenv("LANG");
  reset_terminal_shims_for_tests();
}

}  // namespace
#endif
