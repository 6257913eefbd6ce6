// The start of a run as a whole process: the program carries its payload,
// copies out and loads its libraries, and reads its command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "temp_dir.h"

namespace {

const std::string kBinary = VX_BINARY_DIR;

struct Result {
  int status;
  std::string out;
  std::string err;
};

class StartupTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    std::filesystem::create_directory(home_);
    std::string manifest = dir_ / "manifest";
    write_file(dir_ / "install.xml", "<install/>\n");
    write_file(manifest, "install.xml\t" + (dir_ / "install.xml") + "\n" +
                             "@closure\t" + kBinary + "/helper/libvxsetup_helper.so\n" +
                             "vxsetup_linux_dynamic.dll\t" + kBinary + "/helper/libvxsetup_helper.so\n");
    std::string command = kBinary + "/tools/mkpayload --program " + kBinary +
                          "/tests/payload/payload_start_probe --manifest " + manifest + " --out " + program_ +
                          " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // Runs in a new session with no terminal and standard input closed off.
  Result run(const std::string& prefix, const std::string& args, const std::string& home) {
    std::string out = dir_ / "out";
    std::string err = dir_ / "err";
    std::string command = "cd / && env " + (home.empty() ? std::string("-u HOME") : "HOME=" + home) + " " + prefix +
                          " setsid -w " + program_ + " " + args + " < /dev/null > " + out + " 2> " + err;
    int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, file_bytes(out), file_bytes(err)};
  }

  TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string program_ = dir_ / "vxsetup";
};

TEST_F(StartupTest, VersionFromTheAssembledProgram) {
  Result r = run("", "--version", home_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "10.0.11345\n");
  EXPECT_EQ(r.err, "");
  // Every library copy is gone again.
  EXPECT_TRUE(std::filesystem::is_empty(home_));
}

TEST_F(StartupTest, VersionWithoutHome) {
  Result r = run("", "-v", "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "10.0.11345\n");
}

TEST_F(StartupTest, VersionAsAnotherUserWithAnUnwritableHome) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to change user";
  Result r = run("setpriv --reuid=65534 --regid=65534 --clear-groups", "--version", "/root");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "10.0.11345\n");
}

TEST_F(StartupTest, OptionsReachTheState) {
  Result r = run("", "-ad", home_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "payload=1 unattended=1 debug=1 name=vxsetup\n");
}

TEST_F(StartupTest, CommandLineErrorEndsWithStatus1) {
  Result r = run("", "--bogus", home_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vxsetup: bad argument --bogus: unknown option\n");
  EXPECT_EQ(r.out.rfind("Usage: vxsetup", 0), 0u) << r.out;
  EXPECT_TRUE(std::filesystem::is_empty(home_));
}

TEST_F(StartupTest, InstalledCopyWithoutItsLibraryCannotRun) {
  // No payload and no loose installer description: the installed mode, whose
  // helper library is not installed here. Nothing is copied out.
  std::string installed = dir_ / "installed";
  std::filesystem::create_directory(installed);
  std::string bare = installed + "/bare";
  std::filesystem::copy_file(kBinary + "/tests/payload/payload_start_probe", bare);
  ::chmod(bare.c_str(), 0755);
  std::string command = "cd / && HOME=" + home_ + " setsid -w " + bare + " --version < /dev/null > " +
                        (dir_ / "out") + " 2> " + (dir_ / "err");
  int raw = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_NE(file_bytes(dir_ / "err").find("/uninstall/libvxsetup.so"), std::string::npos) << file_bytes(dir_ / "err");
  EXPECT_EQ(file_bytes(dir_ / "out"), "");
  EXPECT_TRUE(std::filesystem::is_empty(home_));
}

// The list of the libraries to load is checked before anything is loaded:
// a payload without one, or one naming a file outside the copy directory,
// stops the run with status 1 and a message naming the problem. Nothing of
// the server's is loaded in its place.
struct ListCase {
  const char* what;
  const char* list;  // nullptr: no "library_order" member at all
  const char* message;
};

class BadLibraryList : public testing::TestWithParam<ListCase> {};

TEST_P(BadLibraryList, StopsTheRunNamingTheProblem) {
  const ListCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::string manifest = "install.xml\t" + (dir / "install.xml") + "\n" + "vxsetup_linux_dynamic.dll\t" + kBinary +
                         "/helper/libvxsetup_helper.so\n";
  write_file(dir / "install.xml", "<install/>\n");
  if (c.list) {
    write_file(dir / "order", c.list);
    manifest += "library_order\t" + (dir / "order") + "\n";
  }
  write_file(dir / "manifest", manifest);
  std::string program = dir / "vxsetup";
  ASSERT_EQ(std::system((kBinary + "/tools/mkpayload --program " + kBinary + "/tests/payload/payload_start_probe " +
                         "--manifest " + (dir / "manifest") + " --out " + program + " > /dev/null")
                            .c_str()),
            0);
  std::filesystem::create_directory(dir / "home");
  int raw = std::system(("cd / && HOME=" + (dir / "home") + " setsid -w " + program + " --version < /dev/null > " +
                         (dir / "out") + " 2> " + (dir / "err"))
                            .c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << c.what;
  EXPECT_EQ(file_bytes(dir / "err"), std::string(c.message) + "\n") << c.what;
  EXPECT_EQ(file_bytes(dir / "out"), "") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadLibraryList,
    testing::Values(
        ListCase{"no list", nullptr, "Cannot read the list of libraries library_order: the payload holds no such member"},
        ListCase{"climbing out", "libz.so.1\n../libz.so.1\n",
                 "Cannot read the list of libraries library_order: the name \"../libz.so.1\" contains \"..\""},
        ListCase{"absolute", "/usr/lib/x86_64-linux-gnu/libz.so.1\n",
                 "Cannot read the list of libraries library_order: the name \"/usr/lib/x86_64-linux-gnu/libz.so.1\" "
                 "is an absolute path"},
        ListCase{"a member the payload lacks", "libz.so.1\n",
                 "Cannot load the library libz.so.1 from the payload: the payload holds no such member"}));

}  // namespace
