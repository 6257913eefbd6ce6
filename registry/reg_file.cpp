#include "registry/reg_file.h"

#include <cerrno>
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "common/handles.h"
#include "common/kernel_calls.h"
#include "common/simple_file.h"
#include "common/ustring.h"
#include "base/setup_log.h"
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

Error lock_error(int err) { return Error(RE_CANNOT_LOCK, {}, Error::from_errno(err, FE_CANNOT_CREATE)); }

std::string duration_text(unsigned ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// The wait ran out: another process holds the lock (the errno of the last
// try, EWOULDBLOCK, would only say "Resource temporarily unavailable").
Error lock_timeout_error(const std::string& lock_path, unsigned ms) {
  std::string text = "timed out after " + duration_text(ms) + ": another process holds the lock " + lock_path;
  return Error(RE_CANNOT_LOCK, {}, Error(FE_DEVICE_NOT_READY, from_utf8(text)));
}

// The bare errno record, for causes under a code of the caller's choosing.
Error errno_cause(int err) { return Error::from_errno(err, FE_READ).cause(); }

Error symbolic_link_error(const std::string& path) {
  return Error(RE_SYMBOLIC_LINK, {}, Error(FE_NOT_SUPPORTED, from_utf8(path)));
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
  if (!Common::fill_random(raw, sizeof raw)) {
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

  const unsigned timeout_ms = lock_timeout_ms.load();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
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
    if (std::chrono::steady_clock::now() >= deadline) return lock_timeout_error(lock_path, timeout_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockPollMs));
  }
}

bool FileLock::held() const {
  std::lock_guard<std::mutex> guard(table_mutex());
  auto found = lock_table().find(lock_path_);
  return found != lock_table().end() && found->second.fd.valid();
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
  // Never through a symbolic link: the registry would read (and later
  // replace) whatever the link points at. O_NONBLOCK keeps a FIFO put in a
  // file's place from stopping the program at open.
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    int err = errno;
    // A missing file is a key not written yet; every other failure is kept.
    if (err == ENOENT) return Error::from_errno(ENOENT, FE_NOT_FOUND);
    struct stat st;
    if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return symbolic_link_error(path);
    return Error::from_errno(err, FE_READ);
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return Error::from_errno(errno, FE_READ);
  if (S_ISDIR(st.st_mode)) return Error::from_errno(EISDIR, FE_READ);
  if (!S_ISREG(st.st_mode)) return Error(FE_BAD_FORMAT, from_utf8(path + " is not a regular file"));
  if (st.st_size > kMaxFileSize) return Error(FE_BAD_FORMAT);
  read_all_result read = read_all(fd.get(), static_cast<size_t>(kMaxFileSize));
  if (read.error != 0) return Error::from_errno(read.error, FE_READ);
  if (read.too_large) return Error(FE_BAD_FORMAT);
  bytes = std::move(read.bytes);
  return Error();
}

namespace {

// Gives the new file the replaced file's owner and mode. The mode always
// (a file kept 0600 holds secrets); the owner where the writer may give it
// (root always may; another writer keeps its own, with a warning).
Error adopt_owner_and_mode(int fd, const std::string& path, const struct stat& old) {
  struct stat now;
  if (fstat(fd, &now) != 0) return Error::from_errno(errno, FE_WRITE);
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0) {
    if (errno != EPERM) return Error(FE_WRITE, {}, errno_cause(errno));
    log_warning("The registry file %s now belongs to user %u instead of %u: only root can give it away",
                path.c_str(), static_cast<unsigned>(now.st_uid), static_cast<unsigned>(old.st_uid));
  }
  // After the owner: a change of owner may clear mode bits.
  if (fchmod(fd, old.st_mode & 07777) != 0) return Error(FE_WRITE, {}, errno_cause(errno));
  return Error();
}

}  // namespace

Error write_file_atomically(const std::string& path, const std::string& bytes, const std::string* keep_old_as,
                            unsigned new_file_mode) {
  struct stat old;
  bool replacing = false;
  if (::lstat(path.c_str(), &old) == 0) {
    if (S_ISLNK(old.st_mode)) return symbolic_link_error(path);
    if (!S_ISREG(old.st_mode)) return Error(FE_CANNOT_CREATE, from_utf8(path + " is not a regular file"));
    replacing = true;
  } else if (errno != ENOENT) {
    return Error::from_errno(errno, FE_CANNOT_CREATE);
  }

  std::string temp;
  std::unique_ptr<LinuxEx::o_simple_file> out;
  const std::string prefix = path + ".tmp-" + std::to_string(::getpid()) + "-";
  // Until it has the old file's mode, the new one is readable by its writer
  // alone: it may hold what the old file kept from others.
  const unsigned create_mode = replacing ? 0600 : new_file_mode;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = prefix + random_suffix();
    out = std::make_unique<LinuxEx::o_simple_file>(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, create_mode);
    if (out->is_open() || out->error().system_errno() != EEXIST) break;
  }
  if (!out->is_open()) return Error(FE_CANNOT_CREATE, {}, errno_cause(out->error().system_errno()));

  size_t done = 0;
  while (done < bytes.size() && !out->in_error()) {
    uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 1u << 20));
    uint32_t count = 0;
    out->write(bytes.data() + done, chunk, count);
    if (count == 0 && !out->in_error()) out->set_error(FE_DISK_FULL);
    done += count;
  }
  Error error;
  if (!out->in_error() && replacing) error = adopt_owner_and_mode(out->descriptor(), path, old);
  // The data must be on the disk before the rename makes it the file: after a
  // crash the name would otherwise point at an empty or partial file.
  // Both leave their failure in the error state, which is looked at next.
  (void)out->flush();
  (void)out->close();
  if (!error.failed()) error = out->error();
  struct stat now;
  if (!error.failed() && ::lstat(path.c_str(), &now) == 0 && S_ISLNK(now.st_mode)) error = symbolic_link_error(path);
  if (!error.failed() && keep_old_as && replacing) {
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

void remove_stale_temporaries(const std::string& path) {
  const std::string stem = base_name(path) + ".tmp-";
  unique_dir dir{::opendir(directory_of(path).c_str())};
  if (!dir) return;
  while (struct dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.compare(0, stem.size(), stem) != 0) continue;
    // "<pid>-<random>"; a name without a pid was left by an earlier version
    // of the writer, which also wrote only under the lock held now.
    std::string rest = name.substr(stem.size());
    size_t dash = rest.find('-');
    bool has_pid = dash != std::string::npos && dash > 0 && dash <= 9 &&
                   rest.find_first_not_of("0123456789") == dash;
    if (has_pid) {
      pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
      // This process's own temporaries belong to a write of another of its
      // threads; a live process's are left alone too (the lock says it is
      // not writing, but a pid seen alive may be a reused one: leaving the
      // file costs nothing).
      if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    }
    if (::unlinkat(::dirfd(dir.get()), name.c_str(), 0) == 0) {
      log_info("Removed %s/%s, left by a registry writer that did not finish", directory_of(path).c_str(), name.c_str());
    }
  }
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
