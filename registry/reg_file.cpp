#include "registry/reg_file.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "common/handles.h"
#include "common/simple_file.h"
#include "registry/reg_key.h"

namespace Common::Registry {

namespace {

std::atomic<unsigned> lock_timeout_ms{10000};
constexpr unsigned kLockPollMs = 5;
// Registry files are small; anything near this is not one of ours and is not
// worth reading into memory.
constexpr off_t kMaxFileSize = 64 << 20;

struct HeldLock {
  unique_fd fd;  // none: nobody can lock this file (read-only access, see acquire)
  unsigned count = 0;
};

std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, HeldLock>& lock_table() {
  static std::map<std::string, HeldLock> table;
  return table;
}

// A child made by fork shares the parent's lock descriptors, and with them
// the parent's locks: it must not take them for its own. Without the table
// it opens the lock files anew and waits like any other process.
void forget_locks_in_child() {
  lock_table().clear();  // closes the child's copies of the descriptors
  table_mutex().unlock();
}

void register_fork_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork([] { table_mutex().lock(); }, [] { table_mutex().unlock(); }, forget_locks_in_child);
  });
}

Error lock_error(int err) { return Error(RE_CANNOT_LOCK, {}, Error::from_errno(err, FE_ACCESS_DENIED)); }

bool same_inode(int fd, const std::string& path) {
  struct stat by_fd, by_path;
  if (fstat(fd, &by_fd) != 0 || stat(path.c_str(), &by_path) != 0) return false;
  return by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string random_suffix() {
  unsigned char raw[6];
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    // Unpredictability only spares a retry; O_EXCL is what makes the name safe.
    auto t = std::chrono::steady_clock::now().time_since_epoch().count();
    for (size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<unsigned char>(t >> (8 * i));
  }
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : raw) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

}  // namespace

void set_lock_timeout_ms(unsigned ms) { lock_timeout_ms = ms; }

Error FileLock::acquire(const std::string& file_path, std::unique_ptr<FileLock>& lock) {
  lock.reset();
  std::string lock_path = file_path + ".lock";
  register_fork_handler();
  // The table mutex is held while waiting: another thread of this process
  // asking for the same file would otherwise wait for a lock its own process
  // is about to hold.
  std::lock_guard<std::mutex> guard(table_mutex());
  auto& table = lock_table();
  auto found = table.find(lock_path);
  if (found != table.end()) {
    ++found->second.count;
    lock.reset(new FileLock(lock_path));
    return Error();
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_timeout_ms.load());
  for (;;) {
    unique_fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) {
      int err = errno;
      if (err != EACCES && err != EPERM && err != EROFS) return lock_error(err);
      // Someone who may not write the directory (a user listing the machine's
      // keys) can still lock an existing lock file; where there is none, such
      // a reader cannot write the file either, so it reads without a lock.
      fd.reset(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!fd) {
        if (errno != ENOENT) return lock_error(errno);
        table[lock_path] = HeldLock{unique_fd(), 1};
        lock.reset(new FileLock(lock_path));
        return Error();
      }
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      if (same_inode(fd.get(), lock_path)) {
        table[lock_path] = HeldLock{std::move(fd), 1};
        lock.reset(new FileLock(lock_path));
        return Error();
      }
      // The holder unlinked the lock file as it let go: take the new one.
      continue;
    }
    int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) return lock_error(err);
    fd.reset();
    if (std::chrono::steady_clock::now() >= deadline) return lock_error(EWOULDBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockPollMs));
  }
}

FileLock::~FileLock() {
  std::lock_guard<std::mutex> guard(table_mutex());
  auto& table = lock_table();
  auto found = table.find(lock_path_);
  if (found == table.end() || --found->second.count > 0) return;
  unique_fd fd = std::move(found->second.fd);
  table.erase(found);
  if (!fd) return;
  // Unlinked while still locked (the owner closes the descriptor, and with
  // it the lock, only after this), so that no other process can be holding
  // a lock on the same path when this one ends.
  if (same_inode(fd.get(), lock_path_)) ::unlink(lock_path_.c_str());
}

Error read_file_bytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  LinuxEx::i_simple_file in(path);
  if (!in.is_open()) {
    // A missing file is a key not written yet; every other failure is kept.
    if (in.error().system_errno() == ENOENT) return Error::from_errno(ENOENT, FE_NOT_FOUND);
    return in.error();
  }
  struct stat st;
  if (fstat(in.descriptor(), &st) != 0) return Error::from_errno(errno, FE_READ);
  if (S_ISDIR(st.st_mode)) return Error::from_errno(EISDIR, FE_READ);
  if (st.st_size > kMaxFileSize) return Error(FE_BAD_FORMAT);
  char buffer[16384];
  for (;;) {
    uint32_t count = 0;
    in.read(buffer, sizeof buffer, count);
    if (in.in_error()) return in.error();
    if (count == 0) break;
    if (bytes.size() + count > static_cast<size_t>(kMaxFileSize)) return Error(FE_BAD_FORMAT);
    bytes.append(buffer, count);
  }
  return Error();
}

Error write_file_atomically(const std::string& path, const std::string& bytes, const std::string* keep_old_as) {
  std::string temp;
  std::unique_ptr<LinuxEx::o_simple_file> out;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = path + ".tmp-" + random_suffix();
    out = std::make_unique<LinuxEx::o_simple_file>(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (out->is_open() || out->error().system_errno() != EEXIST) break;
  }
  if (!out->is_open()) return Error(FE_CANNOT_CREATE, {}, out->error());

  size_t done = 0;
  while (done < bytes.size() && !out->in_error()) {
    uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 1u << 20));
    uint32_t count = 0;
    out->write(bytes.data() + done, chunk, count);
    if (count == 0 && !out->in_error()) out->set_error(FE_DISK_FULL);
    done += count;
  }
  // The data must be on the disk before the rename makes it the file: after a
  // crash the name would otherwise point at an empty or partial file.
  // Both leave their failure in the error state, which is looked at next.
  (void)out->flush();
  (void)out->close();
  Error error = out->error();
  struct stat old_file;
  if (!error.failed() && keep_old_as && ::lstat(path.c_str(), &old_file) == 0) {
    if (::link(path.c_str(), keep_old_as->c_str()) != 0) error = Error::from_errno(errno, FE_CANNOT_CREATE);
  }
  if (!error.failed() && ::rename(temp.c_str(), path.c_str()) != 0) error = Error::from_errno(errno, FE_CANNOT_RENAME);
  if (error.failed()) {
    ::unlink(temp.c_str());
    return error;
  }
  // The rename itself lives in the directory.
  unique_fd dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return Error();
}

Error create_directories(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty() || part == "/") continue;
    LinuxEx::o_simple_dir dir(part, 0755);
    // Another process may make the same directory at the same moment.
    if (dir.in_error() && dir.error().code() != FE_ALREADY_EXISTS) return dir.error();
  }
  if (stat(path.c_str(), &st) != 0) return Error::from_errno(errno, FE_CANNOT_CREATE);
  if (!S_ISDIR(st.st_mode)) return Error::from_errno(ENOTDIR, FE_CANNOT_CREATE);
  return Error();
}

}  // namespace Common::Registry
