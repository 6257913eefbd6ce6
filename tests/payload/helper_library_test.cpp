// Copying members out of the payload, the licence text and the binding of
// the helper library's functions.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <popt.h>
#include <rpm/rpmmacro.h>
#include <rpm/rpmtd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "base/errors.h"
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
    bind_helper_library(kHelper);
    std::string program = dir_ / "setup";
    // The archive is placed after 100 filler bytes, so the payload code must find it after leading
    // program bytes rather than at offset zero.
    write_file(program, zip_fixture::filler(100) + zip_fixture::build(entries_));
    // From here on the payload is read from this file instead of the running program; TearDown's
    // call without an argument undoes that.
    reset_payload_for_tests(program.c_str());
  }
  void TearDown() override { reset_payload_for_tests(); }

  // The members: a real shared object (the helper's own bytes), 200 bytes that fail as ELF, a
  // small text to extract, a member whose central CRC of 1 cannot match its data, and a
  // provider/user pair where the user needs the provider by soname.
  std::vector<zip_fixture::Entry> entries_ = {
      {.name = "libtiny.so", .data = file_bytes(kHelper)},
      {.name = "not-a-library", .data = std::string(200, 'x')},
      {.name = "rpmrc", .data = "arch_canon: i386: i386 1\n"},
      {.name = "damaged", .data = "abc", .central_crc = 1},
      {.name = "provider.dll", .data = file_bytes(VX_SONAME_PROVIDER)},
      {.name = "user.dll", .data = file_bytes(VX_SONAME_USER)},
  };
  TempDir dir_;
};

// rfind with position 0 is a prefix test, so this counts only names beginning ".vxsetup-";
// comparing the count before and after shows that extraction left no such scratch file behind.
size_t scratch_copies_in(const std::string& dir) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().rfind(".vxsetup-", 0) == 0) ++n;
  return n;
}

// The file a descriptor path such as "/proc/self/fd/7" stands for.
std::string descriptor_target(const std::string& path) {
  char target[4096] = {};
  // readlink does not terminate the text, so the string is built from the returned length; a
  // failure or an empty result yields an empty string, which then fails every prefix check.
  ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The number after the fixed prefix, e.g. "/proc/self/fd/7" gives 7; this assumes the prefix is
// there, and std::stoi throws if no digits follow.
int descriptor_of(const std::string& path) { return std::stoi(path.substr(std::string("/proc/self/fd/").size())); }

// Wherever HOME points (or when it is not set), the copy is a sealed memory
// file: no name in any directory that someone could swap, nothing to remove.
class MemoryCopy : public HelperLibraryTest, public testing::WithParamInterface<const char*> {};

TEST_P(MemoryCopy, LoadedFromASealedMemoryFileAndNothingLandsOnDisk) {
  TempDir home;
  // The three parameters give a plain directory, a nested directory (created on the next line)
  // and, for null, an unset HOME.
  std::string home_value = GetParam() ? home / GetParam() : std::string();
  if (GetParam()) std::filesystem::create_directories(home_value);
  ScopedEnv env("HOME", GetParam() ? home_value.c_str() : nullptr);
  // Counted before the call, so scratch files already in /tmp do not affect the result.
  size_t in_tmp = scratch_copies_in("/tmp");
  std::string path = extract_and_load("libtiny.so", "libtiny.so");
  EXPECT_EQ(path.rfind("/proc/self/fd/", 0), 0u) << path;
  // The kernel shows a memory file's link target as "/memfd:" plus its name, followed by more
  // text, so only the prefix is compared.
  EXPECT_EQ(descriptor_target(path).rfind("/memfd:libtiny.so", 0), 0u) << descriptor_target(path);
  int seals = ::fcntl(descriptor_of(path), F_GET_SEALS);
  // All four seals must be set: no writes, no growth, no shrinking, and no further change to the
  // seals.
  EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL),
            F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  // With F_SEAL_WRITE in place, even a one-byte write through the descriptor fails.
  EXPECT_EQ(::write(descriptor_of(path), "x", 1), -1);
  if (GetParam()) {
    EXPECT_EQ(entries_in(home_value), 0u);
  }
  EXPECT_EQ(scratch_copies_in("/tmp"), in_tmp);
  // Loaded under that very name: the binder finds it there.
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  // RTLD_NOLOAD returns a handle only when that exact path is already loaded, so a non-null handle
  // proves extract_and_load loaded the library under the path it returned.
  ASSERT_NE(handle, nullptr);
  // The symbol comes from the helper, which confirms that the loaded bytes are the extracted
  // member.
  EXPECT_NE(::dlsym(handle, "reset_alt_charset"), nullptr);
  ::dlclose(handle);
}

// A plain home, a nested home and no HOME at all; every case must leave the home directory empty.
INSTANTIATE_TEST_SUITE_P(Homes, MemoryCopy, testing::Values("home", "no-such-home/below", nullptr));

TEST_F(HelperLibraryTest, ALibraryLoadedLaterFindsTheCopyByItsSoname) {
  // The start-up order: every library after the ones it needs. "user.dll"
  // needs "libvxtest-provider.so.7", a name no file has.
  std::string provider = extract_and_load("provider.dll", "libprovider.so");
  std::string user = extract_and_load("user.dll", "libuser.so");
  // Distinct paths show that each member got a memory file of its own.
  EXPECT_NE(provider, user);
  void* handle = ::dlopen(user.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  // Loading user only succeeded if the loader matched its needed soname against the provider
  // already loaded, since no file carries that name.
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto value = reinterpret_cast<int (*)()>(::dlsym(handle, "vxtest_user_value"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value(), 42);
  ::dlclose(handle);
}

// Runs in a process of its own (the loader's state is per process).
void load_user_first() {
  // Both outcomes print to stderr and exit 0, so the death test can tell them apart only by
  // matching the text.
  try {
    (void)extract_and_load("user.dll", "libuser.so");
    std::fprintf(stderr, "loaded\n");
  } catch (const FatalError& e) {
    std::fprintf(stderr, "%s\n", e.text());
  }
  std::exit(0);
}

TEST_F(HelperLibraryTest, ALibraryWhoseNeedsAreNotLoadedYetIsAClearError) {
  // The threadsafe style re-runs the test binary in the child, so libraries loaded earlier in this
  // process are absent there and the provider is never loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(load_user_first(), testing::ExitedWithCode(0),
              "^Cannot load the library user\\.dll from the payload: libvxtest-provider\\.so\\.7: cannot open shared "
              "object file");
}

struct LoadFailure {
  const char* member;
  const char* file_name;
  // Compared as a prefix, so the dlerror text that follows it may vary.
  std::string text;  // the error's text starts so
  const char* detail;  // and holds this
};

class LoadFailures : public HelperLibraryTest, public testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadFailures, RaiseAFatalErrorNamingTheMember) {
  const LoadFailure& c = GetParam();
  TempDir home;
  // HOME points at an empty directory that must still be empty after the failure: a failed load
  // leaves nothing on disk there.
  ScopedEnv env("HOME", home.path().c_str());
  try {
    (void)extract_and_load(c.member, c.file_name);
    // Reached only when extract_and_load returned normally.
    ADD_FAILURE() << "no error for " << c.member;
  } catch (const FatalError& e) {
    std::string text = e.text();
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    EXPECT_NE(text.find(c.detail), std::string::npos) << text;
  }
  EXPECT_EQ(entries_in(home.path()), 0u);
}

// The first case reports the /proc/self/fd path handed to dlopen; the last case has a valid member
// but a file name that is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFailures,
    testing::Values(
        LoadFailure{"not-a-library", "libbroken.so", "Cannot load the library not-a-library from the payload: /proc/self/fd/",
                    "invalid ELF header"},
        LoadFailure{"absent.dll", "libabsent.so", "Cannot load the library absent.dll from the payload: ",
                    "the payload holds no such member"},
        LoadFailure{"damaged", "libdamaged.so", "Cannot load the library damaged from the payload: ",
                    "the member cannot be read whole"},
        LoadFailure{"libtiny.so", "../libtiny.so", "Cannot load the library libtiny.so from the payload: ",
                    "contains \"..\""}));

TEST_F(HelperLibraryTest, ExtractToDirectoryCopiesTheMember) {
  TempDir target;
  // The return value is the path written: the member's name inside the target, or the third
  // argument when one is given.
  EXPECT_EQ(extract_to_directory(target.path(), "rpmrc"), target / "rpmrc");
  EXPECT_EQ(file_bytes(target / "rpmrc"), "arch_canon: i386: i386 1\n");
  EXPECT_EQ(extract_to_directory(target.path(), "rpmrc", "renamed"), target / "renamed");
  EXPECT_EQ(file_bytes(target / "renamed"), "arch_canon: i386: i386 1\n");
}

TEST_F(HelperLibraryTest, ExtractToDirectoryReplacesALinkInsteadOfFollowingIt) {
  TempDir target;
  write_file(target / "victim", "keep me");
  std::filesystem::create_symlink(target / "victim", target / "rpmrc");
  // The link at the destination is replaced by a regular file, and the file it pointed to keeps
  // its contents.
  extract_to_directory(target.path(), "rpmrc");
  EXPECT_EQ(file_bytes(target / "victim"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(target / "rpmrc"));
  EXPECT_EQ(file_bytes(target / "rpmrc"), "arch_canon: i386: i386 1\n");
}

TEST_F(HelperLibraryTest, ExtractToDirectoryErrors) {
  TempDir target;
  try {
    // A missing member throws NoResourceError; any other exception type would escape and fail the
    // test.
    extract_to_directory(target.path(), "missing-member");
    ADD_FAILURE() << "no error";
  } catch (const NoResourceError& e) {
    EXPECT_STREQ(e.text(), "Data file missing-member not found");
  }
  try {
    extract_to_directory(target / "absent-dir", "rpmrc");
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    // A nonexistent target directory is a FatalError naming that directory.
    EXPECT_EQ(std::string(e.text()), "Cannot open temp dir: " + (target / "absent-dir"));
  }
  try {
    extract_to_directory(target.path(), "damaged");
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    // The damaged member's CRC mismatch surfaces as this fixed text.
    EXPECT_STREQ(e.text(), "Cannot copy file");
  }
}

// Names that would put the copy anywhere but into the target directory
// itself are refused before anything is written, whether the member's name
// or the file name asked for.
struct RefusedName {
  const char* member;
  const char* file_name;  // null: the member's name
  // Compared whole with strcmp.
  const char* text;
};

// This suite does not use the fixture: each case builds its own archive holding hostile member
// names.
class ExtractToDirectoryRefuses : public testing::TestWithParam<RefusedName> {};

TEST_P(ExtractToDirectoryRefuses, NamesThatLeaveTheDirectory) {
  const RefusedName& c = GetParam();
  TempDir dir;
  // The target lies two levels deep, so a member named "../escape" would land at a/b/escape, which
  // the test checks afterwards.
  std::string target = dir / "a/b/target";
  std::filesystem::create_directories(target);
  write_file(dir / "setup", zip_fixture::build({{.name = "rpmrc", .data = "x"},
                                                 {.name = "../escape", .data = "planted"},
                                                 {.name = "/tmp/vx-absolute-escape", .data = "planted"},
                                                 {.name = "sub/x", .data = "planted"}}));
  reset_payload_for_tests((dir / "setup").c_str());
  try {
    (void)extract_to_directory(target, c.member, c.file_name);
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.text(), c.text);
  }
  reset_payload_for_tests();
  // Nothing at all lands in the target, not even a partial or temporary file.
  EXPECT_EQ(entries_in(target), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "a/b/escape"));
  // An absolute member name would otherwise write straight to this path.
  EXPECT_FALSE(std::filesystem::exists("/tmp/vx-absolute-escape"));
}

// The last two cases pair a harmless member with a bad file name; the message quotes the file
// name, not the member.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractToDirectoryRefuses,
    testing::Values(
        RefusedName{"../escape", nullptr, "Refusing to extract \"../escape\": the name contains \"..\""},
        RefusedName{"/tmp/vx-absolute-escape", nullptr,
                    "Refusing to extract \"/tmp/vx-absolute-escape\": the name is an absolute path"},
        RefusedName{"sub/x", nullptr, "Refusing to extract \"sub/x\": the name names a subdirectory"},
        RefusedName{"rpmrc", "../../escape", "Refusing to extract \"../../escape\": the name contains \"..\""},
        RefusedName{"rpmrc", "", "Refusing to extract \"\": the name is empty"}));

struct LicenceCase {
  const char* what;
  std::optional<std::string> member;  // null: no licence member
  // Whether text is expected back.
  bool read;
  std::string text;
};

class LicenceText : public testing::TestWithParam<LicenceCase> {};

// found reports whether the member exists, apart from whether its text could be read: with no
// signature or an empty member, found is true but text is empty.
TEST_P(LicenceText, NeedsASignature) {
  const LicenceCase& c = GetParam();
  TempDir dir;
  std::vector<zip_fixture::Entry> entries = {{.name = "other", .data = "x"}};
  // The "other" member keeps the archive non-empty even when no licence member is added.
  if (c.member) entries.push_back({.name = "license.txt", .data = *c.member});
  write_file(dir / "setup", zip_fixture::build(entries));
  reset_payload_for_tests((dir / "setup").c_str());
  LicenceRead licence = read_licence_text();
  EXPECT_EQ(licence.text.has_value(), c.read) << c.what;
  EXPECT_EQ(licence.found, c.member.has_value());
  EXPECT_EQ(licence.text.value_or(""), c.text);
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
  // LC_ALL and LC_CTYPE override LANG, so both are unset to let LANG alone choose the character
  // set.
  ScopedEnv all("LC_ALL", nullptr);
  ScopedEnv ctype("LC_CTYPE", nullptr);
  ScopedEnv lang("LANG", GetParam().lang);
  TempDir dir;
  // The text starts with the UTF-8 signature and has one multi-byte character in its first line.
  const std::string licence = "\xEF\xBB\xBFNORVANE HARBOR SUITE 10 \xE2\x80\x94 LICENCE AGREEMENT (DEMONSTRATION)\n\nTerms.\n";
  write_file(dir / "setup", zip_fixture::build({{.name = "license.txt", .data = licence}}));
  reset_payload_for_tests((dir / "setup").c_str());
  EXPECT_EQ(read_licence_text().text, GetParam().first_line + "\n\nTerms.\n");
  reset_payload_for_tests();
}

// The C and ISO-8859-1 locales lack that character and get '?'; C.UTF-8 keeps its bytes; the rest
// of the line is unchanged either way.
INSTANTIATE_TEST_SUITE_P(
    Locales, LicenceForTheTerminal,
    testing::Values(
        LicenceLocaleCase{"C", "NORVANE HARBOR SUITE 10 ? LICENCE AGREEMENT (DEMONSTRATION)"},
        LicenceLocaleCase{"en_US.ISO-8859-1", "NORVANE HARBOR SUITE 10 ? LICENCE AGREEMENT (DEMONSTRATION)"},
        LicenceLocaleCase{"C.UTF-8", "NORVANE HARBOR SUITE 10 \xE2\x80\x94 LICENCE AGREEMENT (DEMONSTRATION)"}));

// ---------------------------------------------------------------- binding

TEST(Binding, EveryEntryResolvesInTheBuiltHelper) {
  // Looking each name up on this handle checks it against the built helper itself, not against
  // whatever else the process has loaded.
  void* handle = ::dlopen(kHelper.c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  // The functions the program calls by name, and what the RPM 4.18 header
  // access needs besides.
  EXPECT_GE(bound_function_count(), 88u);
  // insert returns false for a name already in the set, which flags duplicate table entries.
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
  // Data symbols are not in the function table; the program looks them up directly.
  EXPECT_NE(::dlsym(handle, "rpmcliRootDir"), nullptr);
  ::dlclose(handle);
}

// A linear search over the table; SIZE_MAX means the name is not there.
size_t index_of(const char* name) {
  for (size_t i = 0; i < bound_function_count(); ++i) {
    if (std::string(bound_function_name(i)) == name) return i;
  }
  return SIZE_MAX;
}

TEST(Binding, FirstCallBindsLaterCallsUseTheCache) {
  bind_helper_library(kHelper);
  size_t i = index_of("rpmtdCount");  // called by no other test
  ASSERT_NE(i, SIZE_MAX);
  // Binding is lazy: the slot stays empty until the first call through the wrapper.
  EXPECT_EQ(bound_function_cache(i), nullptr);
  EXPECT_EQ(rpmtdCount(nullptr), 0u);
  void* bound = bound_function_cache(i);
  // The first call stores the same address resolve_symbol returns, and the second call leaves that
  // slot unchanged.
  EXPECT_EQ(bound, resolve_symbol("rpmtdCount"));
  EXPECT_EQ(rpmtdCount(nullptr), 0u);
  EXPECT_EQ(bound_function_cache(i), bound);
}

TEST(Binding, ResultsComeBackToTheCaller) {
  bind_helper_library(kHelper);
  // Checks that a returned pointer, a new handle, a count and rpmtdFree's null result all pass
  // back through the wrappers intact.
  EXPECT_STREQ(poptStrerror(POPT_ERROR_BADOPT), "unknown option");
  rpmtd td = rpmtdNew();
  ASSERT_NE(td, nullptr);
  EXPECT_EQ(rpmtdCount(td), 0u);
  EXPECT_EQ(rpmtdFree(td), nullptr);
}

TEST(Binding, VariadicFunctionsGetTheirArgumentsUnchanged) {
  bind_helper_library(kHelper);
  // Nine strings and a null terminator; the concatenated result shows that every variadic argument
  // was forwarded in order.
  char* text = rpmExpand("one", "-", "two", "-", "three", "-", "four", "-", "five", nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "one-two-three-four-five");
  // rpmExpand returns malloc'd memory that the caller frees.
  std::free(text);
}

// The caller names the library's defaults (the payload's copy) itself: the
// list is taken as given, never completed with the server's own file.
TEST(Binding, MacroFileListIsTheGivenList) {
  bind_helper_library(kHelper);
  rpmSetVar(RPMVAR_MACROFILES, "/tmp/x/rpm_macros:/tmp/x/macros");
  // The library variable is read directly and must hold exactly the list that was set.
  auto* list = static_cast<const char**>(resolve_symbol("macrofiles"));
  ASSERT_NE(*list, nullptr);
  EXPECT_STREQ(*list, "/tmp/x/rpm_macros:/tmp/x/macros");
}

TEST(BindingDeathTest, MissingSymbolEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The message is anchored at both ends, so nothing else may be written to stderr before the exit
  // with status 1.
  EXPECT_EXIT(
      {
        bind_helper_library(kHelper);
        resolve_symbol("x");
      },
      testing::ExitedWithCode(1), "^symbol not found: x\n$");
}

TEST(BindingDeathTest, UnloadableLibraryEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The loader's text for the bad path reaches stderr, and the process exits with status 1.
  EXPECT_EXIT(
      {
        bind_helper_library("/nonexistent/libvxsetup.so");
        resolve_symbol("newtInit");
      },
      testing::ExitedWithCode(1), "/nonexistent/libvxsetup.so: cannot open shared object file");
}

}  // namespace
