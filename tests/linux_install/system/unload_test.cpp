// unload_module with the lsof and rmmod stand-ins and real processes that
// "hold" the control device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/linux_install/system/sandbox_support.h"

namespace {

using namespace system_test;

// A child process that sleeps until it is signalled.
class Sleeper {
 public:
  Sleeper() {
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Sleeper() {
    if (!reaped_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The signal that ended it (0 if it is still alive after a while).
  int end_signal() {
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
      usleep(10000);
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

class Unload : public SandboxTest {
 protected:
  void modules(const std::string& text) { write_file(dir_.file("modules"), text); }
  std::vector<std::string> calls() { return standins_.calls(); }
};

TEST_F(Unload, UnusedModuleGoesStraightToRmmod) {
  modules("frzdrv 18432 0 - Live 0x0\n");
  EXPECT_TRUE(unload_module(*facts_, "frzdrv", SIGTERM));
  EXPECT_EQ(calls(), std::vector<std::string>{"rmmod frzdrv"});
}

TEST_F(Unload, UsedModuleWithoutListedHoldersIsRemoved) {
  modules("frzdrv26 18432 2 - Live 0x0\n");
  EXPECT_TRUE(unload_module(*facts_, "frzdrv26", SIGTERM));
  EXPECT_EQ(calls(), (std::vector<std::string>{"lsof -Fp /dev/frzctl", "rmmod frzdrv26"}));
}

TEST_F(Unload, EveryListedHolderIsSignalledBeforeFailing) {
  modules("frzdrv 18432 2 - Live 0x0\n");
  Sleeper first;
  Sleeper second;
  standins_.set("lsof.out", "p" + std::to_string(first.pid()) + "\\nf3\\np" + std::to_string(second.pid()) + "\n");
  EXPECT_FALSE(unload_module(*facts_, "frzdrv", SIGTERM));
  EXPECT_EQ(first.end_signal(), SIGTERM);
  EXPECT_EQ(second.end_signal(), SIGTERM);
  // The caller retries with a harsher signal: no rmmod this time.
  EXPECT_EQ(calls(), std::vector<std::string>{"lsof -Fp /dev/frzctl"});
}

TEST_F(Unload, OnlyRealProcessIdsAreSignalled) {
  modules("frzdrv 18432 1\n");
  Sleeper holder;
  // 0 and -1 would reach a whole process group or every process; the others
  // are no numbers at all. The null signal keeps a mistake harmless.
  standins_.set("lsof.out", "p0\\np-1\\np4294967295\\np99999999999\\npabc\\np\\np" + std::to_string(holder.pid()) + "\n");
  EXPECT_FALSE(unload_module(*facts_, "frzdrv", 0));
  std::vector<std::string> signalled;
  for (const std::string& line : lines_of(log_.text()))
    if (contains(line, "Sending signal")) signalled.push_back(line);
  ASSERT_EQ(signalled.size(), 1u) << log_.text();
  EXPECT_TRUE(contains(signalled[0], "process " + std::to_string(holder.pid()) + " "));
}

TEST_F(Unload, GivesUpAfterFiveRmmodFailures) {
  modules("frzdrv 18432 0\n");
  standins_.set("rmmod.status", "1\n");
  EXPECT_FALSE(unload_module(*facts_, "frzdrv", SIGKILL));
  EXPECT_EQ(calls(), std::vector<std::string>(5, "rmmod frzdrv"));
}

TEST_F(Unload, SecondAttemptSucceedsWhenTheFirstRmmodFails) {
  modules("frzdrv 18432 0\n");
  standins_.set("rmmod.status", "1\n0\n");
  EXPECT_TRUE(unload_module(*facts_, "frzdrv", SIGTERM));
  EXPECT_EQ(calls(), std::vector<std::string>(2, "rmmod frzdrv"));
}

TEST_F(Unload, UsedModuleWithoutLsofCannotBeUnloaded) {
  modules("frzdrv 18432 1\n");
  std::filesystem::remove("/usr/bin/lsof");
  EXPECT_FALSE(unload_module(*facts_, "frzdrv", SIGTERM));
  EXPECT_TRUE(calls().empty());
}

}  // namespace
