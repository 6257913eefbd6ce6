// Whole-file replacement: the name holds the old or the new file, never a
// part of one, and what an interrupted replacement leaves is found again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/atomic_file.h"
#include "temp_dir.h"

using namespace Common;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(AtomicFile, ReplacesTheFileWithTheGivenModeWhateverTheUmask) {
  TempDir dir;
  std::string path = dir.file("launcher");
  write_bytes(path, "old");
  mode_t saved = ::umask(0077);
  Error error = write_file_atomically(path, "#!/bin/bash\nnew\n", 0755);
  ::umask(saved);
  ASSERT_FALSE(error.failed()) << error.description();
  EXPECT_EQ(read_bytes(path), "#!/bin/bash\nnew\n");
  EXPECT_EQ(mode_of(path), 0755u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"launcher"});
}

TEST(AtomicFile, UncommittedReplacementLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  std::string path = dir.file("uninstall.xml");
  write_bytes(path, "old contents");
  {
    AtomicFile file;
    ASSERT_FALSE(file.open(path, 0644).failed());
    ASSERT_FALSE(file.write("half of the new").failed());
    EXPECT_EQ(file.temporary_path().rfind(path + ".tmp-", 0), 0u);
    EXPECT_TRUE(exists(file.temporary_path()));
    // Gone without commit: the write was given up.
  }
  EXPECT_EQ(read_bytes(path), "old contents");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"uninstall.xml"});
}

TEST(AtomicFile, FailuresAreReportedAndLeaveNothing) {
  TempDir dir;
  // No directory to create the temporary file in.
  Error missing = write_file_atomically(dir.file("absent/file"), "x", 0644);
  EXPECT_TRUE(missing.failed());
  EXPECT_EQ(missing.system_errno(), ENOENT);
  // The final name is a directory: the rename fails, the temporary goes.
  fs::create_directories(dir.file("taken"));
  fs::create_directories(dir.file("taken/inside"));
  Error taken = write_file_atomically(dir.file("taken"), "x", 0644);
  EXPECT_TRUE(taken.failed());
  EXPECT_EQ(taken.code(), Error::errno_code(taken.system_errno(), FE_CANNOT_RENAME));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"taken"});
  // Writing or committing an unopened file is refused.
  AtomicFile never;
  EXPECT_EQ(never.write("x").code(), FE_INVALID_ARGUMENT);
  EXPECT_EQ(never.commit().code(), FE_INVALID_ARGUMENT);
}

TEST(AtomicFile, AbandonedTemporariesOfTheNameAreRemovedAndNothingElse) {
  TempDir dir;
  struct Entry {
    const char* name;
    bool removed;
  };
  const Entry cases[] = {
      {"uninstall-bin.tmp-a1B2c3", true},
      {"uninstall-bin.tmp-zzzzzz", true},
      {"uninstall-bin", false},             // the file itself
      {"uninstall-bin.tmp-short", false},   // not six characters
      {"uninstall-bin.tmp-1234567", false}, // seven
      {"rpmrc.tmp-a1B2c3", false},          // another name's
      {"xuninstall-bin.tmp-a1B2c3", false},
  };
  for (const Entry& e : cases) write_bytes(dir.file(e.name), "x");
  // A directory and a link of the pattern are not files it wrote.
  fs::create_directories(dir.file("uninstall-bin.tmp-dirdir"));
  fs::create_symlink("/etc/passwd", dir.file("uninstall-bin.tmp-linkln"));

  EXPECT_EQ(remove_abandoned_temporaries(dir.path(), "uninstall-bin"), 2);
  for (const Entry& e : cases) EXPECT_EQ(exists(dir.file(e.name)), !e.removed) << e.name;
  EXPECT_TRUE(fs::is_directory(dir.file("uninstall-bin.tmp-dirdir")));
  EXPECT_TRUE(fs::is_symlink(dir.file("uninstall-bin.tmp-linkln")));
  EXPECT_EQ(remove_abandoned_temporaries(dir.file("absent"), "uninstall-bin"), 0);
}

}  // namespace
