// The run lock between two processes: the second run waits its bound and
// is then refused naming the first, a holder that dies never blocks, and a
// lock file that could be another user's doing is not used.
#include "linux_install/driver/run_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "tests/support/scratch.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A child process that takes the lock, says so through a pipe, and holds it
// for `hold` (or until it is killed).
class Holder {
 public:
  Holder(const std::string& path, milliseconds hold) {
    int ready[2];
    if (::pipe(ready) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      int code = 0;
      try {
        RunLock lock(path, milliseconds(0));
        (void)!::write(ready[1], "y", 1);
        ::usleep(static_cast<useconds_t>(hold.count() * 1000));
      } catch (const FatalError&) {
        code = 3;
      }
      ::_exit(code);
    }
    ::close(ready[1]);
    char c = 0;
    locked_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~Holder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  bool locked() const { return locked_; }
  void kill_and_reap() {
    ::kill(pid_, SIGKILL);
    (void)::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

// The text of the FatalError the constructor raises, or "" when it took
// the lock.
std::string refusal(const std::string& path, milliseconds wait) {
  try {
    RunLock lock(path, wait);
    return "";
  } catch (const FatalError& error) {
    return error.text() ? error.text() : "(no text)";
  }
}

double seconds_since(steady_clock::time_point start) {
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

TEST(RunLock, SecondRunWaitsThenIsRefusedNamingTheHolder) {
  vx_test::TempDir dir;
  std::string path = dir / "product.lock";
  Holder holder(path, milliseconds(20000));
  ASSERT_TRUE(holder.locked());
  testing::internal::CaptureStdout();
  auto start = steady_clock::now();
  std::string text = refusal(path, milliseconds(600));
  double waited = seconds_since(start);
  std::string said = testing::internal::GetCapturedStdout();
  std::string pid = std::to_string(holder.pid());
  EXPECT_EQ(text, "Another run of the setup program (process " + pid +
                      ") is in progress; run this one again when it has ended.");
  EXPECT_EQ(said, "Waiting for another run of the setup program (process " + pid + ") to end...\n");
  EXPECT_GE(waited, 0.6);
  EXPECT_LT(waited, 5.0);
}

TEST(RunLock, SecondRunGoesOnWhenTheHolderEndsWithinTheWait) {
  vx_test::TempDir dir;
  std::string path = dir / "product.lock";
  Holder holder(path, milliseconds(700));
  ASSERT_TRUE(holder.locked());
  testing::internal::CaptureStdout();
  auto start = steady_clock::now();
  std::string text = refusal(path, milliseconds(20000));
  double waited = seconds_since(start);
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text, "");
  EXPECT_NE(said.find("(process " + std::to_string(holder.pid()) + ") to end..."), std::string::npos) << said;
  EXPECT_GE(waited, 0.3);
  EXPECT_LT(waited, 10.0);
}

// The kernel drops a dead process's lock: the next run takes it at once,
// with no wait at all, and names itself in the file for the run after it.
TEST(RunLock, KilledHolderNeverBlocks) {
  vx_test::TempDir dir;
  std::string path = dir / "product.lock";
  Holder holder(path, milliseconds(60000));
  ASSERT_TRUE(holder.locked());
  EXPECT_EQ(vx_test::read_file(path), std::to_string(holder.pid()) + "\n");
  holder.kill_and_reap();
  {
    RunLock lock(path, milliseconds(0));
    EXPECT_EQ(vx_test::read_file(path), std::to_string(::getpid()) + "\n");
  }
  // Released with the object: a later holder in another process gets it.
  Holder next(path, milliseconds(0));
  EXPECT_TRUE(next.locked());
}

// What may wait at the lock's name instead of root's own file.
TEST(RunLock, LockFileThatIsNotThisUsersOwnIsRefused) {
  vx_test::TempDir dir;
  std::string target = dir / "target";
  vx_test::write_file(target, "keep\n");
  struct Case {
    const char* name;
    bool (*plant)(const std::string& path, const std::string& target);
    const char* expected;
  };
  const Case cases[] = {
      {"link to a file",
       [](const std::string& p, const std::string& t) { return ::symlink(t.c_str(), p.c_str()) == 0; },
       "Cannot open the lock file PATH: Too many levels of symbolic links"},
      {"link to nothing",
       [](const std::string& p, const std::string& t) { return ::symlink((t + "-new").c_str(), p.c_str()) == 0; },
       "Cannot open the lock file PATH: Too many levels of symbolic links"},
      {"directory", [](const std::string& p, const std::string&) { return ::mkdir(p.c_str(), 0700) == 0; },
       "Cannot open the lock file PATH: Is a directory"},
      {"FIFO", [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0600) == 0; },
       "The lock file PATH is not a file of this user's: it is not used"},
      // Needs root, as the program has it: the tests run as root.
      {"another user's file",
       [](const std::string& p, const std::string&) {
         vx_test::write_file(p, "");
         return ::chown(p.c_str(), ::geteuid() == 65534 ? 65533 : 65534, 65534) == 0;
       },
       "The lock file PATH is not a file of this user's: it is not used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / ("lock-" + std::to_string(&c - cases));
    ASSERT_TRUE(c.plant(path, target)) << "cannot plant: " << std::strerror(errno);
    std::string expected = c.expected;
    expected.replace(expected.find("PATH"), 4, path);
    EXPECT_EQ(refusal(path, milliseconds(0)), expected);
  }
  EXPECT_EQ(vx_test::read_file(target), "keep\n");
  EXPECT_FALSE(vx_test::exists(target + "-new"));
}

}  // namespace
