// File access of the registry store: the lock that makes one process at a
// time the owner of a registry file, reading a file whole, and replacing a
// file atomically. Internal to the registry.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"

namespace Common::Registry {

// An exclusive lock on one registry file between processes, held from loading
// the file until it has been written back or let go unchanged.
//
// The lock is an flock on "<file>.lock", not on the file itself, because
// writing replaces the file by renaming a new one over it: a lock on the old
// inode would not keep out a process that opens the new one. The lock file is
// unlinked by its holder just before the lock is dropped; a waiter that then
// gets the lock on the unlinked inode notices (the path names another inode or
// none) and tries again.
//
// Within one process the lock is counted per path: a second node tree that
// loads the same file shares the lock instead of waiting for itself.
class FileLock {
 public:
  // Waits up to the lock timeout; RE_CANNOT_LOCK when the lock cannot be had
  // (with the reason as its cause: the wait timed out while another process
  // held the lock, or the errno of the lock file).
  static Error acquire(const std::string& file_path, std::unique_ptr<FileLock>& lock);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // False for a reader that may not create the lock file where none exists:
  // it reads without a lock and cannot write the file either.
  bool held() const;

 private:
  explicit FileLock(std::string lock_path) : lock_path_(std::move(lock_path)) {}
  std::string lock_path_;
};

// How long acquire waits for another process's lock (default 10 s).
void set_lock_timeout_ms(unsigned ms);

// The whole file. FE_NOT_FOUND when it does not exist; RE_SYMBOLIC_LINK when
// its name is a symbolic link (never followed); the errno's code otherwise
// (FE_ACCESS_DENIED for EACCES).
Error read_file_bytes(const std::string& path, std::string& bytes);

// Writes `bytes` to a new file beside `path`, syncs it and renames it over
// `path`, so that `path` holds the old or the new contents and never a mix.
// The new file gets the replaced file's owner and mode; a file that did not
// exist gets `new_file_mode` (before the umask). A symbolic link at `path` is
// refused (RE_SYMBOLIC_LINK) and left as it is. With `keep_old_as`, the old
// file is first linked under that name (a failure there leaves `path`
// untouched). The temporary file's name is "<path>.tmp-<pid>-<random>", so
// that one left by a killed writer can be told from one being written.
Error write_file_atomically(const std::string& path, const std::string& bytes, const std::string* keep_old_as = nullptr,
                            unsigned new_file_mode = 0644);

// Removes the temporary files of `path` that writers which no longer run
// left behind (see write_file_atomically). Call only while holding the lock
// on `path`: no other process can then be writing one.
void remove_stale_temporaries(const std::string& path);

// Creates the directory and every missing parent, each with mode 0755.
Error create_directories(const std::string& path);

}  // namespace Common::Registry
