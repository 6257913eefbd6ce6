// Scratch directories record their process; a start-up removes those of
// runs that were killed, and nothing else.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/scratch_directory.h"
#include "test_support.h"

using namespace foundation_test;
namespace fs = std::filesystem;

namespace {

// A process id that ran and is gone.
pid_t finished_process() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST(ScratchDirectory, RecordsTheProcessAndGoesWithItsRecord) {
  TempDir dir;
  std::string made = make_scratch_directory(dir.path(), "RPMS.");
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made.rfind(dir.path() + "/RPMS.", 0), 0u);
  EXPECT_EQ(made.size(), dir.path().size() + 1 + 5 + 6);
  EXPECT_EQ(read_file(made + "/pid"), std::to_string(getpid()) + "\n");
  struct stat st;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Its own directory is never stale.
  EXPECT_EQ(remove_stale_scratch_directories(dir.path(), "RPMS."), 0);
  remove_scratch_directory(made);
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(make_scratch_directory(dir.file("absent"), "RPMS.").empty());
}

TEST(ScratchDirectory, OnlyDirectoriesOfKilledRunsAreRemoved) {
  TempDir base;
  TempDir elsewhere;
  pid_t dead = finished_process();
  pid_t alive = getppid();
  struct Case {
    const char* name;
    bool removed;
  };
  // Each is a directory with a record of `dead` unless the setup says else.
  const Case cases[] = {
      {".vxsetup-Dead01", true},
      {".vxsetup-Live01", false},  // its process runs
      {".vxsetup-NoPid1", false},  // no record: not known to be ours
      {".vxsetup-Bad001", false},  // a record that is not a process id
      {".vxsetup-Sub001", false},  // holds a directory, which no run makes
      {".vxsetup-other", false},   // not six characters
      {".vxsetup-ab!cd1", false},  // not what mkdtemp makes
      {"vxsetup-Dead02", false},   // another name
      {".vxsetup-Link01", false},  // a link to a directory
      {".vxsetup-File01", false},  // a file
      {".vxsetup-Nobody", false},  // another user's
  };
  for (const Case& c : cases) {
    std::string path = base.file(c.name);
    std::string name = c.name;
    if (name == ".vxsetup-Link01") {
      fs::create_directories(elsewhere.file("target"));
      write_file(elsewhere.file("target/pid"), std::to_string(dead) + "\n");
      fs::create_directory_symlink(elsewhere.file("target"), path);
      continue;
    }
    if (name == ".vxsetup-File01") {
      write_file(path, std::to_string(dead) + "\n");
      continue;
    }
    fs::create_directories(path);
    write_file(path + "/libicudt38.so", std::string(4096, 'x'));
    if (name == ".vxsetup-Live01")
      write_file(path + "/pid", std::to_string(alive) + "\n");
    else if (name == ".vxsetup-Bad001")
      write_file(path + "/pid", "12ab\n");
    else if (name != ".vxsetup-NoPid1")
      write_file(path + "/pid", std::to_string(dead) + "\n");
    if (name == ".vxsetup-Sub001") fs::create_directories(path + "/sub");
    if (name == ".vxsetup-Nobody") {
      const passwd* nobody = getpwnam("nobody");
      ASSERT_NE(nobody, nullptr);
      if (geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
      ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
  }
  TempLog log;
  EXPECT_EQ(remove_stale_scratch_directories(base.path(), ".vxsetup-"), 1);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(base.file(c.name))), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(elsewhere.file("target/pid")));
  EXPECT_NE(log.text().find("Removed " + base.file(".vxsetup-Dead01") + ", left by a run that was stopped"),
            std::string::npos)
      << log.text();
}

}  // namespace
