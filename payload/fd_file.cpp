/*
 * Reads a file through a POSIX descriptor that fd_file owns and closes when destroyed; failed
 * reads, seeks and stat calls are recorded through set_error. open_read_file opens a path, keeps
 * it only when it is a regular file and hands its descriptor over. A UTF-16 name is first cut to
 * bytes by file_name_bytes.
 */
#include "payload/fd_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Payload {

fd_file::~fd_file() {
  if (fd_ >= 0) ::close(fd_);
}

void fd_file::read(void* buffer, uint32_t n, uint32_t& count) {
  count = 0;
  if (in_error()) return;
  auto* out = static_cast<char*>(buffer);
  while (count < n) {
    ssize_t got = ::read(fd_, out + count, n - count);
    if (got < 0) {
      if (errno == EINTR) continue;
      set_error(Common::Error::from_errno(errno, Common::FE_READ));
      return;
    }
    // End of file leaves the count short without an error: with n = 10 and 6 bytes left, count
    // ends at 6.
    if (got == 0) return;
    count += static_cast<uint32_t>(got);
  }
}

int64_t fd_file::seek(int64_t offset, int whence) {
  off_t at = ::lseek(fd_, offset, whence);
  if (at < 0) {
    set_error(Common::Error::from_errno(errno, Common::FE_SEEK));
    return -1;
  }
  return at;
}

int64_t fd_file::seek_set(int64_t offset) { return seek(offset, SEEK_SET); }
int64_t fd_file::seek_cur(int64_t offset) { return seek(offset, SEEK_CUR); }
int64_t fd_file::seek_end(int64_t offset) { return seek(offset, SEEK_END); }

uint64_t fd_file::size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    set_error(Common::Error::from_errno(errno, Common::FE_READ));
    return 0;
  }
  return static_cast<uint64_t>(st.st_size);
}

std::string file_name_bytes(const std::u16string& name) {
  std::string bytes;
  bytes.reserve(name.size());
  // U+F880..U+F8FF and plain ASCII both come back as their low byte.
  for (char16_t c : name) bytes.push_back(static_cast<char>(c & 0xFF));
  return bytes;
}

std::unique_ptr<fd_file> open_read_file(const std::string& path) {
  if (path.empty()) return nullptr;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // The check runs on the opened descriptor, not on the path, so the file tested is the very one
  // that is kept.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<fd_file>(fd);
}

}  // namespace Payload
