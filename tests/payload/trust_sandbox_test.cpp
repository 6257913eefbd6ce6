// The payload's lookups where files may count: loose resources and the
// companion payload beside a program in root's own directories (built under
// /opt in the throwaway root), and the private-directory copies of the
// helper libraries in root's home directory.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/scratch_directory.h"
#include "payload/helper_library.h"
#include "payload/payload.h"
#include "payload/zip_file.h"
#include "temp_dir.h"
#include "zip_fixture.h"

namespace {

#ifndef VX_IN_SANDBOX
#error "these tests write under /opt and /root: build them with vx_add_sandbox_tests"
#endif

// Id 65534 serves as a user and group other than root; log lines show it as "user 65534".
constexpr uid_t kNobody = 65534;

std::string read_all(Common::si_file& stream) {
  // The buffer is sized from stream.size(), then cut to the byte count read_fully reports in got.
  std::string out(static_cast<size_t>(stream.size()), '\0');
  uint32_t got = 0;
  Common::read_fully(stream, out.data(), static_cast<uint32_t>(out.size()), got);
  out.resize(got);
  return out;
}

std::string with_base(std::string text, const std::string& base) {
  // Replaces each BASE; for example "BASE/prog" with base "/opt/vx-payload-12-1" gives
  // "/opt/vx-payload-12-1/prog".
  for (size_t at; (at = text.find("BASE")) != std::string::npos;) text.replace(at, 4, base);
  return text;
}

// A directory of root's under /opt, mode 0755, removed afterwards.
class RootDirectory {
 public:
  RootDirectory() {
    static int round = 0;
    // The process id plus a counter kept for the whole process gives each directory in one run its
    // own name.
    path_ = "/opt/vx-payload-" + std::to_string(getpid()) + "-" + std::to_string(++round);
    std::filesystem::create_directories(path_);
    // The mode is set explicitly whatever the umask, because the lookups reject directories that
    // group or others may write.
    EXPECT_EQ(::chmod(path_.c_str(), 0755), 0);
  }
  ~RootDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file beside the program: its contents, owner and mode, or a link.
struct Loose {
  std::string name;
  // By default the owner is root and the mode is 0644, the only combination the cases show being
  // accepted.
  uid_t owner = 0;
  mode_t mode = 0644;
  // A non-empty link_to makes put create a symbolic link instead, with no owner or mode applied.
  std::string link_to = {};
};

void put(const std::string& dir, const Loose& file, const std::string& prefix) {
  std::string path = dir + "/" + file.name;
  if (!file.link_to.empty()) {
    std::filesystem::create_symlink(file.link_to, path);
    return;
  }
  // The contents are the prefix and name, such as "beside install.xml", so a read shows which copy
  // answered.
  write_file(path, prefix + " " + file.name);
  EXPECT_EQ(::chown(path.c_str(), file.owner, file.owner), 0);
  EXPECT_EQ(::chmod(path.c_str(), file.mode), 0);
}

struct LookupCase {
  const char* what;
  std::vector<Loose> beside;       // in the program's directory BASE/prog
  mode_t program_directory_mode;  // of BASE/prog
  std::vector<std::string> in_cwd;
  // Opened first; the cases show that a loose vxsetup_linux.msg beside the program turns loose
  // lookup on, and that without one a loose install.xml is not used.
  const char* first_request;  // settles whether loose files count
  const char* request;
  // Null means nothing should be found; both sides are compared as "(nothing)".
  const char* expected;  // what the request reads, or null
  std::string log;       // BASE stands for the base directory
};

// Gives gtest the case description for its output.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.what; }

class ResourceLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ResourceLookup, OnlyBesideTheProgramInRootsDirectories) {
  const LookupCase& c = GetParam();
  RootDirectory base;
  std::string prog = base / "prog";
  std::filesystem::create_directories(prog);
  // The program is 100 filler bytes followed by a zip, so the archive is found after other
  // content.
  write_file(prog + "/vxsetup", zip_fixture::filler(100) +
                                    zip_fixture::build({{.name = "install.xml", .data = "archived install.xml"},
                                                        {.name = "only.txt", .data = "archived only.txt"},
                                                        {.name = "vxsetup_linux.msg", .data = "archived catalogue"}}));
  for (const Loose& file : c.beside) put(prog, file, "beside");
  // The directory mode under test is set after its files are written, and it is the mode the
  // lookup then checks.
  ASSERT_EQ(::chmod(prog.c_str(), c.program_directory_mode), 0);
  TempDir work;
  for (const std::string& name : c.in_cwd) write_file(work / name, "cwd " + name);
  // The working directory holds decoy files with the same names, which must never be read.
  WorkingDirectory here(work.path());
  reset_payload_for_tests((prog + "/vxsetup").c_str());
  // Collects the log text from here on, compared with c.log once BASE is filled in.
  vx_test::TempLog log;

  (void)open_resource(c.first_request);  // only the mode it settles matters
  auto found = open_resource_hook(c.request);
  // A null result maps to "(nothing)" to match a null expected value.
  EXPECT_EQ(found ? read_all(*found) : std::string("(nothing)"), c.expected ? c.expected : "(nothing)");
  EXPECT_EQ(log.text(), with_base(c.log, base.path()));
  // Drops the program path before base and work are removed.
  reset_payload_for_tests();
}

const char* const kMsg = "vxsetup_linux.msg";

// A loose file is read only when loose lookup is on and the file passes every check: owned by
// root, in a directory neither group nor others may write, not writable by others, and not a link.
// Otherwise the archived copy is read and one log line names the first failing check. A name
// missing from both places gives nothing and no log.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResourceLookup,
    ::testing::Values(
        LookupCase{"a loose catalogue: loose files come first", {{kMsg}, {"install.xml"}}, 0755, {}, kMsg,
                   "install.xml", "beside install.xml", ""},
        LookupCase{"no loose catalogue: a loose installer description is not asked for", {{"install.xml"}}, 0755, {},
                   kMsg, "install.xml", "archived install.xml", ""},
        LookupCase{"loose first, a name only in the archive still reaches it", {{kMsg}}, 0755, {}, kMsg, "only.txt",
                   "archived only.txt", ""},
        LookupCase{"the working directory never counts", {}, 0755, {kMsg, "install.xml", "uninstall.xml"}, kMsg,
                   "install.xml", "archived install.xml", ""},
        LookupCase{"nor when the program has loose files", {{kMsg}}, 0755, {"uninstall.xml"}, kMsg, "uninstall.xml",
                   nullptr, ""},
        LookupCase{"beside the program, not the working directory", {{kMsg}}, 0755, {kMsg}, kMsg, kMsg,
                   "beside vxsetup_linux.msg", ""},
        LookupCase{"a program directory writable by its group", {{kMsg}}, 0775, {}, kMsg, kMsg, "archived catalogue",
                   "Ignoring the loose file BASE/prog/vxsetup_linux.msg: BASE/prog is writable by its group; the "
                   "payload is used\n"},
        LookupCase{"a sticky program directory writable by all", {{kMsg}}, 01777, {}, kMsg, kMsg,
                   "archived catalogue",
                   "Ignoring the loose file BASE/prog/vxsetup_linux.msg: BASE/prog is writable by others; the "
                   "payload is used\n"},
        LookupCase{"a loose file of another user", {{kMsg, kNobody}}, 0755, {}, kMsg, kMsg, "archived catalogue",
                   "Ignoring the loose file BASE/prog/vxsetup_linux.msg: BASE/prog/vxsetup_linux.msg is owned by "
                   "user 65534; the payload is used\n"},
        LookupCase{"a loose file others may write", {{kMsg, 0, 0666}}, 0755, {}, kMsg, kMsg, "archived catalogue",
                   "Ignoring the loose file BASE/prog/vxsetup_linux.msg: BASE/prog/vxsetup_linux.msg is writable by "
                   "others; the payload is used\n"},
        LookupCase{"a link beside the program", {{kMsg, 0, 0644, "/etc/passwd"}}, 0755, {}, kMsg, kMsg,
                   "archived catalogue",
                   "Ignoring the loose file BASE/prog/vxsetup_linux.msg: BASE/prog/vxsetup_linux.msg is a symbolic "
                   "link; the payload is used\n"},
        LookupCase{"missing everywhere", {{kMsg}}, 0755, {}, kMsg, "nothing.txt", nullptr, ""}));

// The companion payload file: honoured in root's directories, passed over
// (and logged) elsewhere. The name comes from the last "." of the whole
// path, so the companion may lie one directory up.
struct CompanionCase {
  const char* what;
  // Both paths are relative to the RootDirectory created for the case.
  const char* program;    // below BASE
  const char* companion;  // below BASE
  uid_t companion_owner;
  // Applied to the companion's directory, which is BASE itself in the first three cases.
  mode_t parent_mode;  // of the companion's directory
  const char* expected;
  std::string log;
};

void PrintTo(const CompanionCase& c, std::ostream* os) { *os << c.what; }

class CompanionPayload : public ::testing::TestWithParam<CompanionCase> {};

TEST_P(CompanionPayload, CountsInRootsDirectoriesOnly) {
  const CompanionCase& c = GetParam();
  RootDirectory base;
  std::string program = base / c.program;
  std::string companion = base / c.companion;
  // The program's own archive says "inside" and the companion's says "companion", so the read
  // shows which payload was used.
  write_file(program, zip_fixture::filler(100) + zip_fixture::build({{.name = "install.xml", .data = "inside"}}));
  write_file(companion, zip_fixture::build({{.name = "install.xml", .data = "companion"}}));
  // Sets the owner under test; the parent's mode is set next, after both files exist.
  ASSERT_EQ(::chown(companion.c_str(), c.companion_owner, c.companion_owner), 0);
  std::string parent = std::filesystem::path(companion).parent_path();
  ASSERT_EQ(::chmod(parent.c_str(), c.parent_mode), 0);
  reset_payload_for_tests(program.c_str());
  vx_test::TempLog log;
  auto member = open_payload_member(u"install.xml");
  ASSERT_TRUE(member);
  EXPECT_EQ(read_all(*member), c.expected);
  EXPECT_EQ(log.text(), with_base(c.log, base.path()));
  reset_payload_for_tests();
}

// The companion name is cut at the last dot of the whole path: "BASE/setup.bin" gives
// "BASE/setup.dat", and "BASE/setup.d/setup", whose last dot is in "setup.d", also gives
// "BASE/setup.dat" one directory up. Another user's file or a directory others may write falls
// back to "inside" and logs why.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompanionPayload,
    ::testing::Values(
        CompanionCase{"beside the program", "setup.bin", "setup.dat", 0, 0755, "companion", ""},
        CompanionCase{"the last dot of the whole path", "setup.d/setup", "setup.dat", 0, 0755, "companion", ""},
        CompanionCase{"another user's", "setup.bin", "setup.dat", kNobody, 0755, "inside",
                      "Ignoring the companion payload file BASE/setup.dat: BASE/setup.dat is owned by user 65534; the "
                      "payload is used\n"},
        CompanionCase{"in a directory others may write", "d/setup.bin", "d/setup.dat", 0, 01777, "inside",
                      "Ignoring the companion payload file BASE/d/setup.dat: BASE/d is writable by others; the "
                      "payload is used\n"}));

// ------------------------------------------------- private-directory copies

size_t copies_in(const std::string& dir) {
  // Counts the entries named with kCopyDirectoryPrefix; a missing or unreadable directory counts 0
  // because the error is ignored.
  size_t n = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
    if (entry.path().filename().string().rfind(kCopyDirectoryPrefix, 0) == 0) ++n;
  return n;
}

// Without memory files (old kernels, or where their contents may not run)
// the copies go to a private directory in root's home, never elsewhere.
class DirectoryCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string program = dir_ / "setup";
    // The archive holds the real helper library, the provider and user libraries, and a shell
    // script kept as an executable.
    write_file(program, zip_fixture::build({{.name = "libtiny.so", .data = file_bytes(VX_BINARY_DIR "/helper/libvxsetup_helper.so")},
                                            {.name = "provider.dll", .data = file_bytes(VX_SONAME_PROVIDER)},
                                            {.name = "user.dll", .data = file_bytes(VX_SONAME_USER)},
                                            {.name = "tool.exe", .data = "#!/bin/sh\necho tool\n"}}));
    reset_payload_for_tests(program.c_str());
    // Turning memory files off forces copies into a private directory for every test of this
    // fixture.
    use_memory_files_for_tests(false);
  }
  void TearDown() override {
    use_memory_files_for_tests(true);
    reset_payload_for_tests();
    // Every test must leave no copy directory in /root.
    EXPECT_EQ(copies_in("/root"), 0u);
  }
  TempDir dir_;
};

// The file a descriptor path such as "/proc/self/fd/7" stands for.
std::string descriptor_target(const std::string& path) {
  char target[4096] = {};
  // readlink does not add a terminator, so the string is built from its n bytes; a failure or an
  // empty result gives "".
  ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

struct HomeCase {
  const char* what;
  const char* home;  // null: HOME unset
};

class DirectoryCopyHomes : public DirectoryCopies, public ::testing::WithParamInterface<HomeCase> {};

TEST_P(DirectoryCopyHomes, LoadedThroughTheDescriptorAndRemoved) {
  TempDir other_home;
  // The "BASE" home becomes a temporary directory under /tmp, and null leaves HOME unset.
  std::string home = GetParam().home ? with_base(GetParam().home, other_home.path()) : std::string();
  vx_test::ScopedEnv env("HOME", GetParam().home ? home.c_str() : nullptr);
  std::string path = extract_and_load("libtiny.so", "libtiny.so");
  // The library is loaded through an open descriptor to its copy.
  EXPECT_EQ(path.rfind("/proc/self/fd/", 0), 0u) << path;
  // The copy was made in root's home, in a directory of its own, and is
  // gone with it.
  std::string target = descriptor_target(path);
  EXPECT_EQ(target.rfind(std::string("/root/") + kCopyDirectoryPrefix, 0), 0u) << target;
  // "(deleted)" shows the copy was removed while its descriptor stayed open.
  EXPECT_NE(target.find("/libtiny.so (deleted)"), std::string::npos) << target;
  // Whatever HOME was, no copy directory is left in /root, /tmp or the other home.
  EXPECT_EQ(copies_in("/root"), 0u);
  EXPECT_EQ(copies_in("/tmp"), 0u);
  EXPECT_EQ(copies_in(other_home.path()), 0u);
  // RTLD_NOLOAD returns a handle only for a library that is already loaded, so this proves
  // extract_and_load loaded it.
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(::dlsym(handle, "reset_alt_charset"), nullptr);
  ::dlclose(handle);
}

INSTANTIATE_TEST_SUITE_P(Homes, DirectoryCopyHomes,
                         ::testing::Values(HomeCase{"root's", "/root"}, HomeCase{"not set", nullptr},
                                           HomeCase{"under /tmp", "BASE"}));

TEST_F(DirectoryCopies, SonamesCarryOverAsFromMemoryFiles) {
  (void)extract_and_load("provider.dll", "libprovider.so");
  std::string user = extract_and_load("user.dll", "libuser.so");
  void* handle = ::dlopen(user.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto value = reinterpret_cast<int (*)()>(::dlsym(handle, "vxtest_user_value"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value(), 42);
  ::dlclose(handle);
}

// With /root open to all and HOME unset, neither home qualifies; the error gives each reason, and
// /tmp is not used instead.
TEST_F(DirectoryCopies, NoHomeRootAloneCanChangeIsAClearError) {
  // Root's home open to all: no place for a copy (and not /tmp either).
  ASSERT_EQ(::chmod("/root", 0777), 0);
  vx_test::ScopedEnv env("HOME", nullptr);
  try {
    (void)extract_and_load("libtiny.so", "libtiny.so");
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.text(),
                 "Cannot load the library libtiny.so from the payload: HOME is not used: it is not set; the home "
                 "directory of the passwd entry cannot be used either (/root is writable by others): no home "
                 "directory is used");
  }
  // Restores 0700 so TearDown's check of /root and later tests see root's home as usual.
  ASSERT_EQ(::chmod("/root", 0700), 0);
  EXPECT_EQ(copies_in("/tmp"), 0u);
}

// An .exe member is copied with mode 0755 and its bytes unchanged. The test removes the copy
// directory itself, since TearDown requires /root to hold no copies.
TEST_F(DirectoryCopies, ExeMembersStayWithMode0755) {
  vx_test::ScopedEnv env("HOME", "/root");
  std::string path = extract_and_load("tool.exe", "tool.exe");
  EXPECT_EQ(path.rfind(std::string("/root/") + kCopyDirectoryPrefix, 0), 0u) << path;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(file_bytes(path), "#!/bin/sh\necho tool\n");
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

}  // namespace
