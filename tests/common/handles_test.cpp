#include "common/handles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

using Common::unique_fd;

namespace {

// A pipe whose write end is handed to the test. Whether that end is still
// open is seen from the read end: once every write end is closed, a read
// reports the end of the data instead of failing with EAGAIN. That holds
// even if the number is reused at once, which a check on the number alone
// (fcntl F_GETFD) could not tell.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read_end_ = fds[0];
    write_end_ = fds[1];
  }
  ~Pipe() {
    ::close(read_end_);
    if (write_end_ >= 0) ::close(write_end_);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // The write end, from now on the caller's to close.
  int take_write_end() { return std::exchange(write_end_, -1); }
  bool writer_open() const {
    char byte;
    ssize_t n = ::read(read_end_, &byte, 1);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == EAGAIN)) << "read returned " << n;
    return n < 0;
  }

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

}  // namespace

static_assert(!std::is_copy_constructible_v<unique_fd> && !std::is_copy_assignable_v<unique_fd>);

TEST(UniqueFd, ClosesWhatItHoldsWhenItGoes) {
  Pipe pipe;
  {
    unique_fd fd(pipe.take_write_end());
    EXPECT_TRUE(fd.valid());
    EXPECT_TRUE(pipe.writer_open());
  }
  EXPECT_FALSE(pipe.writer_open());

  unique_fd none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.get(), -1);
}

TEST(UniqueFd, MovingHandsOverTheDescriptorWithoutClosingIt) {
  Pipe first, second;
  int number = first.take_write_end();
  unique_fd a(number);
  unique_fd b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), number);
  EXPECT_TRUE(first.writer_open());

  // Assigning over an owner closes what that owner held.
  unique_fd c(second.take_write_end());
  c = std::move(b);
  EXPECT_EQ(c.get(), number);
  EXPECT_FALSE(b);
  EXPECT_FALSE(second.writer_open());
  EXPECT_TRUE(first.writer_open());
}

TEST(UniqueFd, ReleaseGivesUpOwnershipAndResetClosesAtOnce) {
  Pipe kept, replaced;
  int number = kept.take_write_end();
  {
    unique_fd fd(number);
    EXPECT_EQ(fd.release(), number);
    EXPECT_FALSE(fd.valid());
  }
  EXPECT_TRUE(kept.writer_open());

  unique_fd fd(replaced.take_write_end());
  fd.reset(number);
  EXPECT_FALSE(replaced.writer_open());
  EXPECT_EQ(fd.get(), number);
  fd.reset();
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(kept.writer_open());
}

TEST(GetLine, ReadsEveryLineIntoOneOwnedBuffer) {
  std::string text = "short\n" + std::string(500, 'x') + "\nlast";
  Common::unique_file stream(::fmemopen(text.data(), text.size(), "r"));
  ASSERT_NE(stream, nullptr);
  Common::line_buffer line;
  size_t capacity = 0;
  ASSERT_EQ(Common::get_line(stream.get(), line, capacity), 6);
  EXPECT_STREQ(line.get(), "short\n");
  // The buffer grows (and may move) for the long line.
  ASSERT_EQ(Common::get_line(stream.get(), line, capacity), 501);
  EXPECT_EQ(std::string(line.get()), std::string(500, 'x') + "\n");
  EXPECT_GE(capacity, 502u);
  ASSERT_EQ(Common::get_line(stream.get(), line, capacity), 4);
  EXPECT_STREQ(line.get(), "last");
  // At the end the buffer stays with its owner (the leak checker of the
  // sanitizer build would see it otherwise).
  EXPECT_EQ(Common::get_line(stream.get(), line, capacity), -1);
  EXPECT_NE(line, nullptr);
}

// A pipe takes 64 KiB at a time: a larger block goes through only in
// several writes, which must all happen and in order.
TEST(WriteAll, WritesEveryByteThroughPartialWrites) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  Common::unique_fd reader(ends[0]), writer(ends[1]);
  std::string sent(1 << 20, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);
  std::string received;
  std::thread drain([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(reader.get(), buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
  });
  bool written = Common::write_all(writer.get(), sent.data(), sent.size());
  writer.reset();
  drain.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(received, sent);
}

TEST(WriteAll, AFullDeviceIsAFailureWithItsError) {
  Common::unique_fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  errno = 0;
  EXPECT_FALSE(Common::write_all(full.get(), "x", 1));
  EXPECT_EQ(errno, ENOSPC);
}
