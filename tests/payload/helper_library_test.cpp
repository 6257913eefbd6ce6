// Copying members out of the payload, the licence text and the binding of
// the helper library's functions.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <popt.h>
#include <rpm/rpmmacro.h>
#include <rpm/rpmtd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "linux_install/base/errors.h"
#include "linux_install/base/setup_state.h"
#include "payload/helper_library.h"
#include "payload/payload.h"
#include "payload/rpm_compat.h"
#include "temp_dir.h"
#include "zip_fixture.h"

namespace {

const std::string kHelper = VX_BINARY_DIR "/helper/libvxsetup_helper.so";

using vx_test::ScopedEnv;

size_t entries_in(const std::string& dir) {
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it) ++n;
  return n;
}

class HelperLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    setup_state().helper_library_path = kHelper;
    std::string program = dir_ / "setup";
    write_file(program, zip_fixture::filler(100) + zip_fixture::build(entries_));
    reset_payload_for_tests(program.c_str());
  }
  void TearDown() override { reset_payload_for_tests(); }

  std::vector<zip_fixture::Entry> entries_ = {
      {.name = "libtiny.so", .data = file_bytes(kHelper)},
      {.name = "tool.exe", .data = "#!/bin/sh\necho tool\n"},
      {.name = "not-a-library", .data = "plain text"},
      {.name = "rpmrc", .data = "arch_canon: i386: i386 1\n"},
      {.name = "damaged", .data = "abc", .central_crc = 1},
  };
  TempDir dir_;
};

TEST_F(HelperLibraryTest, LoadedCopyLeavesNothingBehind) {
  TempDir home;
  ScopedEnv env("HOME", home.path().c_str());
  std::string path = extract_and_load("libtiny.so", "libtiny.so");
  EXPECT_EQ(path.rfind(home.path() + "/.vxsetup-", 0), 0u) << path;
  EXPECT_EQ(path.substr(path.size() - 11), "/libtiny.so");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path()));
  EXPECT_EQ(entries_in(home.path()), 0u);
  // Loaded under that very name: the binder finds it there.
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(::dlsym(handle, "reset_alt_charset"), nullptr);
  ::dlclose(handle);
}

TEST_F(HelperLibraryTest, WithoutHomeTheCopyGoesToTmpAndIsRemoved) {
  ScopedEnv env("HOME", nullptr);
  std::string path = extract_and_load("libtiny.so", "libtiny2.so");
  EXPECT_EQ(path.rfind("/tmp/.vxsetup-", 0), 0u) << path;
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path()));
}

TEST_F(HelperLibraryTest, AnUnwritableHomeFallsBackToTmp) {
  ScopedEnv env("HOME", (dir_ / "no-such-home").c_str());
  std::string path = extract_and_load("libtiny.so", "libtiny3.so");
  EXPECT_EQ(path.rfind("/tmp/.vxsetup-", 0), 0u) << path;
  EXPECT_NE(::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

TEST_F(HelperLibraryTest, ExeMembersStayWithMode0755) {
  TempDir home;
  ScopedEnv env("HOME", home.path().c_str());
  std::string path = extract_and_load("tool.exe", "tool.exe");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(file_bytes(path), "#!/bin/sh\necho tool\n");
}

TEST_F(HelperLibraryTest, ALibraryThatDoesNotLoadIsStillRemoved) {
  TempDir home;
  ScopedEnv env("HOME", home.path().c_str());
  std::string path = extract_and_load("not-a-library", "libbroken.so");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(entries_in(home.path()), 0u);
}

TEST_F(HelperLibraryTest, ExtractToDirectoryCopiesTheMember) {
  TempDir target;
  EXPECT_EQ(extract_to_directory(target.path(), "rpmrc"), target / "rpmrc");
  EXPECT_EQ(file_bytes(target / "rpmrc"), "arch_canon: i386: i386 1\n");
  EXPECT_EQ(extract_to_directory(target.path(), "rpmrc", "renamed"), target / "renamed");
  EXPECT_EQ(file_bytes(target / "renamed"), "arch_canon: i386: i386 1\n");
}

TEST_F(HelperLibraryTest, ExtractToDirectoryReplacesALinkInsteadOfFollowingIt) {
  TempDir target;
  write_file(target / "victim", "keep me");
  std::filesystem::create_symlink(target / "victim", target / "rpmrc");
  extract_to_directory(target.path(), "rpmrc");
  EXPECT_EQ(file_bytes(target / "victim"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(target / "rpmrc"));
  EXPECT_EQ(file_bytes(target / "rpmrc"), "arch_canon: i386: i386 1\n");
}

TEST_F(HelperLibraryTest, ExtractToDirectoryErrors) {
  TempDir target;
  try {
    extract_to_directory(target.path(), "missing-member");
    ADD_FAILURE() << "no error";
  } catch (const NoResourceError& e) {
    EXPECT_STREQ(e.text(), "Data file missing-member not found");
  }
  try {
    extract_to_directory(target / "absent-dir", "rpmrc");
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.text()), "Cannot open temp dir: " + (target / "absent-dir"));
  }
  try {
    extract_to_directory(target.path(), "damaged");
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.text(), "Cannot copy file");
  }
}

struct LicenceCase {
  const char* what;
  std::optional<std::string> member;  // null: no licence member
  bool read;
  std::string text;
};

class LicenceText : public testing::TestWithParam<LicenceCase> {};

TEST_P(LicenceText, NeedsASignature) {
  const LicenceCase& c = GetParam();
  TempDir dir;
  std::vector<zip_fixture::Entry> entries = {{.name = "other", .data = "x"}};
  if (c.member) entries.push_back({.name = "license.txt", .data = *c.member});
  write_file(dir / "setup", zip_fixture::build(entries));
  reset_payload_for_tests((dir / "setup").c_str());
  std::string text = "stale";
  bool found = !c.member;
  EXPECT_EQ(read_licence_text(text, found), c.read) << c.what;
  EXPECT_EQ(found, c.member.has_value());
  EXPECT_EQ(text, c.text);
  reset_payload_for_tests();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LicenceText,
    testing::Values(LicenceCase{"UTF-8 signature", std::string("\xEF\xBB\xBFLicence terms\n"), true, "Licence terms\n"},
                    LicenceCase{"UTF-16LE signature", std::string("\xFF\xFEO\0K\0", 6), true, "OK"},
                    LicenceCase{"UTF-16BE signature", std::string("\xFE\xFF\0O\0K", 6), true, "OK"},
                    LicenceCase{"no signature", std::string("Licence terms\n"), false, ""},
                    LicenceCase{"empty", std::string(), false, ""},
                    LicenceCase{"no member", std::nullopt, false, ""}));

// The licence reaches the terminal in the terminal's code page: a character
// the code page lacks is substituted, and the rest of the line stays.
struct LicenceLocaleCase {
  const char* lang;
  std::string first_line;
};

class LicenceForTheTerminal : public testing::TestWithParam<LicenceLocaleCase> {};

TEST_P(LicenceForTheTerminal, FirstLineWhole) {
  ScopedEnv all("LC_ALL", nullptr);
  ScopedEnv ctype("LC_CTYPE", nullptr);
  ScopedEnv lang("LANG", GetParam().lang);
  TempDir dir;
  const std::string licence = "\xEF\xBB\xBFNORVANE HARBOR SUITE 10 \xE2\x80\x94 LICENCE AGREEMENT (DEMONSTRATION)\n\nTerms.\n";
  write_file(dir / "setup", zip_fixture::build({{.name = "license.txt", .data = licence}}));
  reset_payload_for_tests((dir / "setup").c_str());
  std::string text;
  bool found = false;
  EXPECT_TRUE(read_licence_text(text, found));
  EXPECT_EQ(text, GetParam().first_line + "\n\nTerms.\n");
  reset_payload_for_tests();
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LicenceForTheTerminal,
    testing::Values(
        LicenceLocaleCase{"C", "NORVANE HARBOR SUITE 10 ? LICENCE AGREEMENT (DEMONSTRATION)"},
        LicenceLocaleCase{"en_US.ISO-8859-1", "NORVANE HARBOR SUITE 10 ? LICENCE AGREEMENT (DEMONSTRATION)"},
        LicenceLocaleCase{"C.UTF-8", "NORVANE HARBOR SUITE 10 \xE2\x80\x94 LICENCE AGREEMENT (DEMONSTRATION)"}));

// ---------------------------------------------------------------- binding

TEST(Binding, EveryEntryResolvesInTheBuiltHelper) {
  void* handle = ::dlopen(kHelper.c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  // The functions the program calls by name, and what the RPM 4.18 header
  // access needs besides.
  EXPECT_GE(bound_function_count(), 88u);
  std::set<std::string> names;
  for (size_t i = 0; i < bound_function_count(); ++i) {
    const char* name = bound_function_name(i);
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
    EXPECT_NE(::dlsym(handle, name), nullptr) << "missing in the helper: " << name;
  }
  for (const char* needed : {"newtInit", "newtWinMessage", "newtRadioGetCurrent", "reset_alt_charset",
                             "poptGetContext", "poptFreeContext", "rpmSetVar", "rpmErase", "rpmpsFree",
                             "headerGetString", "rpmtdNextString"}) {
    EXPECT_TRUE(names.count(needed)) << needed;
  }
  // Data the program reaches through resolve_symbol.
  EXPECT_NE(::dlsym(handle, "poptHelpOptions"), nullptr);
  EXPECT_NE(::dlsym(handle, "rpmcliRootDir"), nullptr);
  ::dlclose(handle);
}

size_t index_of(const char* name) {
  for (size_t i = 0; i < bound_function_count(); ++i) {
    if (std::string(bound_function_name(i)) == name) return i;
  }
  return SIZE_MAX;
}

TEST(Binding, FirstCallBindsLaterCallsUseTheCache) {
  setup_state().helper_library_path = kHelper;
  size_t i = index_of("rpmtdCount");  // called by no other test
  ASSERT_NE(i, SIZE_MAX);
  EXPECT_EQ(bound_function_cache(i), nullptr);
  EXPECT_EQ(rpmtdCount(nullptr), 0u);
  void* bound = bound_function_cache(i);
  EXPECT_EQ(bound, resolve_symbol("rpmtdCount"));
  EXPECT_EQ(rpmtdCount(nullptr), 0u);
  EXPECT_EQ(bound_function_cache(i), bound);
}

TEST(Binding, ResultsComeBackToTheCaller) {
  setup_state().helper_library_path = kHelper;
  EXPECT_STREQ(poptStrerror(POPT_ERROR_BADOPT), "unknown option");
  rpmtd td = rpmtdNew();
  ASSERT_NE(td, nullptr);
  EXPECT_EQ(rpmtdCount(td), 0u);
  EXPECT_EQ(rpmtdFree(td), nullptr);
}

TEST(Binding, VariadicFunctionsGetTheirArgumentsUnchanged) {
  setup_state().helper_library_path = kHelper;
  char* text = rpmExpand("one", "-", "two", "-", "three", "-", "four", "-", "five", nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "one-two-three-four-five");
  std::free(text);
}

TEST(Binding, MacroFileListKeepsTheLibraryDefaultsFirst) {
  setup_state().helper_library_path = kHelper;
  rpmSetVar(RPMVAR_MACROFILES, "/tmp/macros");
  auto* list = static_cast<const char**>(resolve_symbol("macrofiles"));
  ASSERT_NE(*list, nullptr);
  EXPECT_STREQ(*list, "/usr/lib/rpm/macros:/tmp/macros");
}

TEST(BindingDeathTest, MissingSymbolEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setup_state().helper_library_path = kHelper;
        reset_helper_library_for_tests();
        resolve_symbol("x");
      },
      testing::ExitedWithCode(1), "^symbol not found: x\n$");
}

TEST(BindingDeathTest, UnloadableLibraryEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setup_state().helper_library_path = "/nonexistent/libvxsetup.so";
        reset_helper_library_for_tests();
        resolve_symbol("newtInit");
      },
      testing::ExitedWithCode(1), "/nonexistent/libvxsetup.so: cannot open shared object file");
}

}  // namespace
