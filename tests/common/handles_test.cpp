#include "common/handles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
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

namespace {

// A pipe whose writer runs on its own thread: it writes `bytes` and closes
// its end, so that a reader sees them and then the end of the data. A pipe
// holds 64 KiB, so a larger block reaches the reader over several reads.
class FedPipe {
 public:
  explicit FedPipe(std::string bytes) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    reader_.reset(ends[0]);
    writer_ = std::thread([fd = Common::unique_fd(ends[1]), bytes = std::move(bytes)]() mutable {
      EXPECT_TRUE(Common::write_all(fd.get(), bytes.data(), bytes.size()));
    });
  }
  // Drained first: a writer left blocked would never be joined, and one
  // writing to a closed pipe would get SIGPIPE.
  ~FedPipe() {
    (void)rest();
    writer_.join();
  }
  int reader() const { return reader_.get(); }
  // What the writer still had to give once the reader stopped.
  std::string rest() {
    std::string left;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(reader_.get(), buffer, sizeof buffer)) > 0) left.append(buffer, static_cast<size_t>(n));
    return left;
  }

 private:
  Common::unique_fd reader_;
  std::thread writer_;
};

std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + i / 251);
  return bytes;
}

}  // namespace

TEST(ReadAll, ReadsEveryByteUpToTheEnd) {
  std::string sent = patterned(3 << 20);
  FedPipe pipe(sent);
  Common::read_all_result read = Common::read_all(pipe.reader());
  EXPECT_TRUE(read.ok()) << std::strerror(read.error);
  EXPECT_EQ(read.error, 0);
  EXPECT_FALSE(read.too_large);
  EXPECT_EQ(read.bytes.size(), sent.size());
  EXPECT_TRUE(read.bytes == sent);
}

// More than the limit fails; the limit itself passes. Of the data only one
// byte past the limit is taken, the rest stays with the descriptor.
TEST(ReadAll, MoreThanTheLimitIsTooLarge) {
  struct {
    size_t size, limit;
    bool fits;
  } cases[] = {
      {0, 0, true},           {1, 0, false},          {10, 10, true},          {11, 10, false},
      {500, 10, false},       {65535, 65536, true},   {65536, 65536, true},    {65537, 65536, false},
      {65536, 65535, false},  {200000, 200000, true}, {200001, 200000, false}, {300000, 200000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, limit " << c.limit);
    std::string sent = patterned(c.size);
    FedPipe pipe(sent);
    Common::read_all_result read = Common::read_all(pipe.reader(), c.limit);
    EXPECT_EQ(read.ok(), c.fits);
    EXPECT_EQ(read.too_large, !c.fits);
    EXPECT_EQ(read.error, 0);
    const size_t taken = c.fits ? c.size : c.limit + 1;
    EXPECT_TRUE(read.bytes == sent.substr(0, taken)) << read.bytes.size() << " bytes read";
    EXPECT_TRUE(pipe.rest() == sent.substr(taken));
  }
}

TEST(ReadAll, AFailedReadGivesItsError) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  Common::unique_fd pipe_reader(ends[0]), pipe_writer(ends[1]);
  Common::unique_fd directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory);
  struct {
    const char* what;
    int fd;
    int error;
  } cases[] = {
      {"no descriptor", -1, EBADF},
      {"a write-only descriptor", pipe_writer.get(), EBADF},
      {"a directory", directory.get(), EISDIR},
  };
  for (const auto& c : cases) {
    Common::read_all_result read = Common::read_all(c.fd);
    EXPECT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(read.error, c.error) << c.what << ": " << std::strerror(read.error);
    EXPECT_TRUE(read.bytes.empty()) << c.what;
  }
}

namespace {

std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1); }

// Whether the thread `tid` of this process sleeps inside read(2) now.
bool sleeps_in_read(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return (in >> number) && number == SYS_read;
}

}  // namespace

// A signal whose handler does not ask for restarted calls ends a read that
// waits for data with EINTR. The reader must read on: what the writer sends
// after the signal is part of the data.
TEST(ReadAll, ReadsOnAfterASignalInterruptsARead) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = count_interruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  interruptions = 0;

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  Common::unique_fd reader(ends[0]), writer(ends[1]);
  // (Through syscall(): the C library wrapper is glibc 2.30, newer than the
  // release toolchain these tests are also built with.)
  const pid_t reader_tid = static_cast<pid_t>(::syscall(SYS_gettid));
  const pthread_t reader_thread = ::pthread_self();
  std::atomic<bool> finished{false};
  bool interrupted_a_read = false, read_again = false;
  std::thread signaller([&] {
    // Until the reader sleeps in read(2) (or, had it stopped, has returned).
    auto wait_for_read = [&] {
      for (int i = 0; i < 20000 && !finished; ++i) {
        if (sleeps_in_read(reader_tid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return false;
    };
    interrupted_a_read = wait_for_read();
    ::pthread_kill(reader_thread, SIGUSR1);
    while (interruptions == 0) std::this_thread::yield();
    read_again = wait_for_read();
    EXPECT_TRUE(Common::write_all(writer.get(), "after the signal", 16));
    writer.reset();
  });
  Common::read_all_result read = Common::read_all(reader.get());
  finished = true;
  signaller.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_TRUE(interrupted_a_read);
  EXPECT_EQ(interruptions, 1);
  EXPECT_TRUE(read_again);
  EXPECT_TRUE(read.ok()) << std::strerror(read.error);
  EXPECT_EQ(read.bytes, "after the signal");
}
