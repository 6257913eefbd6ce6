// Runs a function in a forked child and reports how the child ended. The
// child talks to the parent through two pipes so that each side can wait for
// the other at a fixed point ("hold the file open until I have tried").
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

class ChildProcess {
 public:
  // body returns the child's exit status.
  explicit ChildProcess(const std::function<int(ChildProcess&)>& body) {
    if (::pipe(to_parent_) != 0 || ::pipe(to_child_) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      in_child_ = true;
      ::close(to_parent_[0]);
      ::close(to_child_[1]);
      int status = body(*this);
      ::_exit(status);
    }
    ::close(to_parent_[1]);
    ::close(to_child_[0]);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !waited_) {
      signal();
      wait();
    }
    if (!in_child_) {
      ::close(to_parent_[0]);
      ::close(to_child_[1]);
    }
  }

  // Wakes the other side; wait_for_signal blocks until it is woken.
  void signal() {
    char byte = 1;
    int fd = in_child_ ? to_parent_[1] : to_child_[1];
    [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
  }
  bool wait_for_signal() {
    char byte = 0;
    int fd = in_child_ ? to_child_[0] : to_parent_[0];
    return ::read(fd, &byte, 1) == 1;
  }
  // The child's raw wait status.
  int wait() {
    if (!waited_) ::waitpid(pid_, &status_, 0);
    waited_ = true;
    return status_;
  }
  bool still_running() {
    if (waited_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == 0) return true;
    waited_ = true;
    return false;
  }

 private:
  int to_parent_[2] = {-1, -1};
  int to_child_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool in_child_ = false;
  bool waited_ = false;
  int status_ = 0;
};

inline bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
