#include "common/simple_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace LinuxEx {

using Common::Error;

namespace {
constexpr uint32_t kSource = 0x00920003;
Common::SourceId here(uint32_t line) { return Common::SourceId{kSource, line}; }

// The open failure's code is FE_INVALID_ARGUMENT whatever the errno; the
// errno travels as the cause.
Error open_failure(int err, uint32_t line) {
  Error cause = Error::from_errno(err, Common::FE_INVALID_ARGUMENT, here(line));
  return Error(Common::FE_INVALID_ARGUMENT, {}, cause.cause(), here(line));
}
}  // namespace

i_simple_file::i_simple_file(const std::string& path) {
  fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_) set_error(open_failure(errno, __LINE__));
}

i_simple_file::~i_simple_file() = default;

void i_simple_file::read(void* buffer, uint32_t n, uint32_t& count) {
  count = 0;
  if (in_error()) return;
  ssize_t got;
  do {
    got = ::read(fd_.get(), buffer, n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    set_error(Error::from_errno(errno, Common::FE_READ, here(__LINE__)));
    return;
  }
  count = static_cast<uint32_t>(got);
}

o_simple_file::o_simple_file(const std::string& path, int flags, unsigned mode) {
  fd_.reset(::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd_) set_error(open_failure(errno, __LINE__));
}

o_simple_file::~o_simple_file() = default;

void o_simple_file::write(const void* buffer, uint32_t n, uint32_t& count) {
  count = 0;
  if (in_error()) return;
  ssize_t put;
  do {
    put = ::write(fd_.get(), buffer, n);
  } while (put < 0 && errno == EINTR);
  if (put < 0) {
    set_error(Error::from_errno(errno, Common::FE_WRITE, here(__LINE__)));
    return;
  }
  count = static_cast<uint32_t>(put);
}

bool o_simple_file::flush() {
  if (in_error()) return false;
  if (::fsync(fd_.get()) != 0) {
    set_error(Error::from_errno(errno, Common::FE_WRITE, here(__LINE__)));
    return false;
  }
  return true;
}

bool o_simple_file::close() {
  if (!fd_) return !in_error();
  // Closed here rather than by the owner: a failing close(2) can mean that
  // data written before never reached the file. The descriptor is gone
  // afterwards even when close reports EINTR or EIO.
  if (::close(fd_.release()) != 0) {
    set_error(Error::from_errno(errno, Common::FE_WRITE, here(__LINE__)));
    return false;
  }
  return !in_error();
}

o_simple_dir::o_simple_dir(const std::string& path, unsigned mode) : path_(path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return;
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0)
    set_error(Error::from_errno(errno, Common::FE_CANNOT_CREATE, here(__LINE__)));
}

}  // namespace LinuxEx
