#include "common/kernel_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/without_syscalls.h"

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(KernelCalls, DoTheirWorkOnThisKernel) {
  int fd = Common::memfd_create_call("vx-kernel-calls", MFD_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  char back[4] = {};
  EXPECT_EQ(::pread(fd, back, 3, 0), 3);
  EXPECT_STREQ(back, "abc");
  ::close(fd);

  unsigned char one[16] = {}, two[16] = {};
  EXPECT_EQ(Common::getrandom_call(one, sizeof one, 0), static_cast<ssize_t>(sizeof one));
  EXPECT_EQ(Common::getrandom_call(two, sizeof two, 0), static_cast<ssize_t>(sizeof two));
  EXPECT_NE(std::memcmp(one, two, sizeof one), 0);

  // Three descriptors in a row: the range closes the first two only.
  int base = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(base, 0);
  for (int fd : {700, 701, 702}) ASSERT_EQ(::dup2(base, fd), fd);
  ::close(base);
  EXPECT_EQ(Common::close_range_call(700, 701, 0), 0) << std::strerror(errno);
  EXPECT_FALSE(is_open(700));
  EXPECT_FALSE(is_open(701));
  EXPECT_TRUE(is_open(702));
  ::close(702);
}

// What each call gives on a kernel that lacks it, and what fill_random falls
// back to there.
int on_a_kernel_without_the_calls() {
  if (!refuse_syscalls({SYS_memfd_create, SYS_getrandom, SYS_close_range})) return 10;
  errno = 0;
  if (Common::memfd_create_call("vx", 0) != -1 || errno != ENOSYS) return 11;
  unsigned char raw[32] = {};
  errno = 0;
  if (Common::getrandom_call(raw, sizeof raw, 0) != -1 || errno != ENOSYS) return 12;
  errno = 0;
  if (Common::close_range_call(700, 701, 0) != -1 || errno != ENOSYS) return 13;
  // From /dev/urandom: two draws, each whole, and not the same.
  unsigned char one[32] = {}, two[32] = {};
  if (!Common::fill_random(one, sizeof one) || !Common::fill_random(two, sizeof two)) return 14;
  if (std::memcmp(one, two, sizeof one) == 0) return 15;
  return 0;
}

TEST(KernelCalls, RefusedByAnOlderKernelTheyFailWithEnosysAndRandomBytesStillCome) {
  EXPECT_EXIT(std::_Exit(on_a_kernel_without_the_calls()), testing::ExitedWithCode(0), "");
}

// Every error execve can report (execve(2)) has the C library's own text,
// as strerror gives it in the C locale; anything else has none.
TEST(KernelCalls, ExecErrorTextsAreTheCLibrarysOwn) {
  std::setlocale(LC_ALL, "C");
  const int exec_errors[] = {E2BIG,  EACCES, EAGAIN,       EFAULT, EINVAL, EIO,    EISDIR,  ELIBBAD, ELOOP,
                             EMFILE, ENAMETOOLONG, ENFILE, ENOENT, ENOEXEC, ENOMEM, ENOTDIR, EPERM,   ETXTBSY};
  for (int err : exec_errors) {
    const char* text = Common::exec_error_description(err);
    ASSERT_NE(text, nullptr) << "errno " << err;
    EXPECT_STREQ(text, std::strerror(err)) << "errno " << err;
  }
  for (int other : {0, EDOM, ECHILD, EPIPE, 4095}) EXPECT_EQ(Common::exec_error_description(other), nullptr) << other;
}

}  // namespace
