// A write on a full file system: the writer sees a short count, the file
// object stays usable and nothing is reported as an error.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/atomic_file.h"
#include "common/posix_dir.h"
#include "common/simple_file.h"

using namespace Common;

namespace {

// Mounts a 64 KiB tmpfs for each test, so writes run out of space after a small, known amount.
// Calling mount needs the privilege to mount file systems.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // A mount point left over from an earlier run is accepted.
    ASSERT_EQ(::mkdir(mount_point_.c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(::mount("vx-full", mount_point_.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  }
  // MNT_DETACH unmounts lazily, so a file the test still holds open does not block the teardown.
  void TearDown() override { ::umount2(mount_point_.c_str(), MNT_DETACH); }

  std::string mount_point_ = "/tmp/vx-full-disk";
};

}  // namespace

TEST_F(FullDisk, PosixWriteReturnsShortCountWithoutError) {
  posix_dir dir(mount_point_);
  auto file = dir.create_file(u"filler");
  ASSERT_TRUE(file) << dir.error().description();
  // 256 KiB is four times the file system's size, so this single write must stop partway.
  std::string data(256 * 1024, 'f');
  uint32_t count = 0;
  file->write(data.data(), static_cast<uint32_t>(data.size()), count);
  EXPECT_GT(count, 0u);
  EXPECT_LT(count, data.size());
  EXPECT_FALSE(file->in_error());
  EXPECT_EQ(file->error().code(), 0u);
  // Still usable: the partial file can be cut back and the space reused.
  EXPECT_TRUE(file->truncate(0));
  EXPECT_EQ(file->seek_set(0), 0);
  file->write("small", 5, count);
  EXPECT_EQ(count, 5u);
}

TEST_F(FullDisk, SimpleWriteReportsDiskFull) {
  LinuxEx::o_simple_file file(mount_point_ + "/simple");
  ASSERT_TRUE(file.is_open());
  std::string data(256 * 1024, 's');
  uint32_t total = 0, count = 0;
  // Writes repeat until one delivers nothing. The total must stay below one block, and the error
  // is then reported as FE_DISK_FULL.
  do {
    file.write(data.data(), static_cast<uint32_t>(data.size()), count);
    total += count;
  } while (count > 0);
  EXPECT_LT(total, data.size());
  EXPECT_EQ(file.error().code(), FE_DISK_FULL);
}

TEST_F(FullDisk, AtomicReplacementKeepsTheOldFileWhenTheDiskFills) {
  std::string path = mount_point_ + "/uninstall.xml";
  ASSERT_FALSE(write_file_atomically(path, "old description", 0644).failed());
  // The new content is larger than the whole file system, so the replacement has to fail while the
  // old file is kept.
  Error error = write_file_atomically(path, std::string(256 * 1024, 'n'), 0644);
  EXPECT_TRUE(error.failed());
  EXPECT_EQ(error.code(), FE_DISK_FULL) << error.description();
  LinuxEx::i_simple_file in(path);
  char buffer[64] = {};
  uint32_t count = 0;
  in.read(buffer, sizeof buffer, count);
  EXPECT_EQ(std::string(buffer, count), "old description");
  // The temporary file went with the failure.
  size_t files = 0;
  // Counting the entries: only uninstall.xml should remain.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(mount_point_)) ++files;
  EXPECT_EQ(files, 1u);
}
