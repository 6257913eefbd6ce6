/* The stat family for programs and libraries linked against glibc 2.17.
 *
 * Until glibc 2.33 the C library had no stat, lstat, fstat, fstatat (and
 * their 64 forms) or mknod, mknodat of its own: <sys/stat.h> turned them into
 * calls of __xstat, __lxstat, __fxstat, __fxstatat, __xmknod and __xmknodat
 * with a structure version, and libc_nonshared.a held small wrappers. zig
 * 0.11, aiming at such a glibc, compiles those wrappers itself, and they set
 * an errno of their own instead of the C library's: a stat of a missing file
 * returns -1 with errno still 0, so every "is it there?" (ENOENT) goes wrong,
 * libc++'s std::filesystem included. These definitions call the C library's
 * own entry points, which every glibc from 2.2.5 on exports and which set the
 * real errno. toolchain.sh compiles this file; every link of the release
 * build takes the object (thirdparty.sh's LDFLAGS, zig-toolchain.cmake), so
 * zig's wrappers are never linked. Hidden: each program or library keeps its
 * own copy and exports none of them.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

/* _STAT_VER_LINUX and _MKNOD_VER_LINUX on x86-64. */
#define STAT_VERSION 1
#define MKNOD_VERSION 0

extern int __xstat(int, const char*, struct stat*);
extern int __lxstat(int, const char*, struct stat*);
extern int __fxstat(int, int, struct stat*);
extern int __fxstatat(int, int, const char*, struct stat*, int);
extern int __xmknod(int, const char*, mode_t, dev_t*);
extern int __xmknodat(int, int, const char*, mode_t, dev_t*);

#define HIDDEN __attribute__((visibility("hidden")))

HIDDEN int stat(const char* path, struct stat* buf) { return __xstat(STAT_VERSION, path, buf); }
HIDDEN int lstat(const char* path, struct stat* buf) { return __lxstat(STAT_VERSION, path, buf); }
HIDDEN int fstat(int fd, struct stat* buf) { return __fxstat(STAT_VERSION, fd, buf); }
HIDDEN int fstatat(int dir, const char* path, struct stat* buf, int flags) {
  return __fxstatat(STAT_VERSION, dir, path, buf, flags);
}
/* On x86-64 struct stat64 is struct stat. */
HIDDEN int stat64(const char* path, struct stat64* buf) { return __xstat(STAT_VERSION, path, (struct stat*)buf); }
HIDDEN int lstat64(const char* path, struct stat64* buf) { return __lxstat(STAT_VERSION, path, (struct stat*)buf); }
HIDDEN int fstat64(int fd, struct stat64* buf) { return __fxstat(STAT_VERSION, fd, (struct stat*)buf); }
HIDDEN int fstatat64(int dir, const char* path, struct stat64* buf, int flags) {
  return __fxstatat(STAT_VERSION, dir, path, (struct stat*)buf, flags);
}
HIDDEN int mknod(const char* path, mode_t mode, dev_t dev) { return __xmknod(MKNOD_VERSION, path, mode, &dev); }
HIDDEN int mknodat(int dir, const char* path, mode_t mode, dev_t dev) {
  return __xmknodat(MKNOD_VERSION, dir, path, mode, &dev);
}
