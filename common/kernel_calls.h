// Linux calls the program makes through syscall(2) rather than through the C
// library's wrappers: the wrappers are newer than the oldest C library the
// release starts on (glibc 2.17; memfd_create came with 2.27, getrandom with
// 2.25, close_range with 2.34), and a program that names them does not even
// load there. Through syscall() the same program runs everywhere, and on a
// kernel without the call (before 3.17 for memfd_create and getrandom, before
// 5.9 for close_range) each returns -1 with errno ENOSYS, which its callers
// take as "not available" and fall back from.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace Common {

inline int memfd_create_call(const char* name, unsigned flags) {
  return static_cast<int>(::syscall(SYS_memfd_create, name, flags));
}

inline ssize_t getrandom_call(void* buffer, size_t length, unsigned flags) {
  return ::syscall(SYS_getrandom, buffer, length, flags);
}

inline int close_range_call(unsigned first, unsigned last, unsigned flags) {
  return static_cast<int>(::syscall(SYS_close_range, first, last, flags));
}

// `length` unpredictable bytes: from getrandom, or on a kernel without it
// from /dev/urandom. False when neither gives them all.
inline bool fill_random(void* buffer, size_t length) {
  if (getrandom_call(buffer, length, 0) == static_cast<ssize_t>(length)) return true;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == length;
}

// The C library's text for each error that exec can report, for a child
// between fork and exec, where only async-signal-safe code may run: strerror
// may allocate and read message catalogues, so a fixed table of glibc's own
// texts stands in for it (strerrordesc_np, which gives them, is glibc 2.32).
// Null for any other error.
inline const char* exec_error_description(int err) {
  switch (err) {
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file or directory";
    case EIO: return "Input/output error";
    case E2BIG: return "Argument list too long";
    case ENOEXEC: return "Exec format error";
    case ENOMEM: return "Cannot allocate memory";
    case EACCES: return "Permission denied";
    case EFAULT: return "Bad address";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case EINVAL: return "Invalid argument";
    case ENFILE: return "Too many open files in system";
    case EMFILE: return "Too many open files";
    case ETXTBSY: return "Text file busy";
    case ENAMETOOLONG: return "File name too long";
    case ELOOP: return "Too many levels of symbolic links";
    case ELIBBAD: return "Accessing a corrupted shared library";
    case EAGAIN: return "Resource temporarily unavailable";
    default: return nullptr;
  }
}

}  // namespace Common
