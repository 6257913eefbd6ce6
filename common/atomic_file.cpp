#include "common/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Common {

namespace {

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  fd_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

Error AtomicFile::open(const std::string& path, mode_t mode) {
  discard();
  path_ = path;
  mode_ = mode;
  std::string pattern = path + std::string(kTemporarySuffix) + "XXXXXX";
  // mkostemp creates exclusively with mode 0600 and does not follow a link
  // planted under the name it picks.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno, FE_CANNOT_CREATE);
  fd_.reset(fd);
  temporary_ = pattern;
  // The final mode, whatever the process's file creation mask: the launcher
  // must end up executable.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    discard();
    return Error::from_errno(err, FE_CANNOT_CREATE);
  }
  return Error();
}

Error AtomicFile::write(std::string_view bytes) {
  if (!fd_) return Error(FE_INVALID_ARGUMENT);
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t put = ::write(fd_.get(), data, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno, FE_WRITE);
    }
    if (put == 0) return Error(FE_DISK_FULL);
    data += put;
    left -= static_cast<size_t>(put);
  }
  return Error();
}

Error AtomicFile::commit() {
  if (!fd_) return Error(FE_INVALID_ARGUMENT);
  // The data must be on the disk before the rename makes it the file: after
  // a crash the name would otherwise stand for an empty or partial file.
  if (::fsync(fd_.get()) != 0) {
    int err = errno;
    discard();
    return Error::from_errno(err, FE_WRITE);
  }
  // Closed by hand: a failing close can mean written data was lost.
  if (::close(fd_.release()) != 0) {
    int err = errno;
    discard();
    return Error::from_errno(err, FE_WRITE);
  }
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    int err = errno;
    discard();
    return Error::from_errno(err, FE_CANNOT_RENAME);
  }
  temporary_.clear();
  // The rename itself lives in the directory: without this sync a crash can
  // bring back the old name.
  unique_fd dir(::open(directory_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Error::from_errno(errno, FE_WRITE);
  if (::fsync(dir.get()) != 0) return Error::from_errno(errno, FE_WRITE);
  return Error();
}

Error write_file_atomically(const std::string& path, std::string_view bytes, mode_t mode) {
  AtomicFile file;
  Error error = file.open(path, mode);
  if (error.failed()) return error;
  error = file.write(bytes);
  if (error.failed()) return error;
  return file.commit();
}

int remove_abandoned_temporaries(const std::string& directory, const std::string& name) {
  unique_fd dir_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!dir_fd) return 0;
  int listing = ::dup(dir_fd.get());
  if (listing < 0) return 0;
  unique_dir dir(::fdopendir(listing));
  if (!dir) {
    ::close(listing);
    return 0;
  }
  const std::string prefix = name + std::string(kTemporarySuffix);
  int removed = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view entry_name(entry->d_name);
    if (entry_name.size() != prefix.size() + 6 || entry_name.substr(0, prefix.size()) != prefix) continue;
    struct stat st;
    if (::fstatat(dir_fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dir_fd.get(), entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace Common
