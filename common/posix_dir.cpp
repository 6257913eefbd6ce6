/*
 * Directory access over POSIX calls. A posix_dir holds a base path with trailing slashes stripped;
 * each UTF-16 name is checked, converted to bytes and joined onto it, and every operation either
 * sets the directory's error or clears it on success. Iterators share entry_iterator, which keeps
 * one entry's byte name, path and a lazily filled lstat result: the listing iterator walks
 * readdir, the stat iterator stands for one named path, the self iterator for the directory
 * itself. Opens take a non-blocking flock before any truncation. Identifiers record the path plus
 * device and inode when lstat succeeded.
 */
#include "common/posix_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "common/file_names.h"

namespace Common {

namespace {

constexpr uint32_t kSource = 0x00920002;
// Pairs this file's source constant with a line number, marking where an Error was raised.
SourceId here(uint32_t line) { return SourceId{kSource, line}; }

// Compared with the statfs type of an open file to tell NFS apart.
constexpr long kNfsMagic = 0x6969;

// A file that grows past its size limit would otherwise end the process with
// SIGXFSZ; ignored, the write fails with EFBIG and the caller sees a short
// count.
void ignore_file_size_signal() {
  // call_once sets the disposition a single time even when several threads open files for writing
  // at once.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    // The disposition is process-wide, so it also covers writes made outside this file.
    sigaction(SIGXFSZ, &action, nullptr);
  });
}

// flock does not work on every NFS setup; there a POSIX record lock over the
// whole file stands in for it.
bool lock_on_nfs(int fd, bool read_only, int& err) {
  struct statfs64 fs {};
  // False, with `err` untouched, when the file is not on NFS or statfs fails; the caller then
  // reports flock's own errno.
  if (::fstatfs64(fd, &fs) != 0 || fs.f_type != kNfsMagic) return false;
  struct flock64 range {};
  // Start and length stay zero from the value-initialisation, and a zero length locks the whole
  // file however far it grows.
  range.l_type = read_only ? F_RDLCK : F_WRLCK;
  range.l_whence = SEEK_SET;
  // F_SETLK does not wait, so a conflicting lock fails at once, as LOCK_NB does for flock.
  if (::fcntl(fd, F_SETLK64, &range) == 0) return true;
  err = errno;
  return false;
}

std::string last_component(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  // "/a/b" gives "b", "a" gives "a", and a path ending in a slash, such as "/", is returned whole.
  if (slash + 1 == path.size()) return path;  // "/" names itself
  return path.substr(slash + 1);
}

}  // namespace

// ---- identifiers -----------------------------------------------------------

std::unique_ptr<file_identifier> posix_dir::the_identifier::clone() const {
  return std::make_unique<the_identifier>(*this);
}

bool posix_dir::the_identifier::same_entry(const the_identifier& other) const noexcept {
  // Device and inode decide only when both lstats succeeded; otherwise the path text decides, so
  // two spellings of one file then compare unequal.
  if (known_ && other.known_) return device_ == other.device_ && inode_ == other.inode_;
  return path_ == other.path_;
}

// ---- iterators ---------------------------------------------------------------

void posix_dir::entry_iterator::describe(std::string byte_name, std::string path) {
  // Resets the cached lstat results, so the first attribute query on the new entry stats its own
  // path.
  byte_name_ = std::move(byte_name);
  path_ = std::move(path);
  name_ = file_name_from_bytes(byte_name_);
  looked_ = false;
  look_ok_ = false;
  look_errno_ = 0;
  attributes_ = {};
}

// At most one lstat per entry; a failure is cached as well. lstat does not follow links, so a link
// reports its own size and mode.
bool posix_dir::entry_iterator::look() {
  if (!looked_) {
    looked_ = true;
    struct stat64 st {};
    look_ok_ = ::lstat64(path_.c_str(), &st) == 0;
    // Kept for find and iterator_for, which report it when the entry does not exist.
    look_errno_ = look_ok_ ? 0 : errno;
    if (look_ok_) {
      attributes_.size = static_cast<uint64_t>(st.st_size);
      attributes_.mode = st.st_mode;
      attributes_.device = st.st_dev;
      attributes_.inode = st.st_ino;
    }
  }
  return look_ok_;
}

std::unique_ptr<file_identifier> posix_dir::entry_iterator::identifier() {
  bool known = look();
  // The path is kept even when lstat failed; `known` is then false and comparisons fall back to
  // the path.
  return std::make_unique<the_identifier>(path_, attributes_.device, attributes_.inode, known);
}

// A failed lstat yields 0, the same as an empty file.
uint64_t posix_dir::entry_iterator::size() { return look() ? attributes_.size : 0; }
bool posix_dir::entry_iterator::is_dir() { return look() && S_ISDIR(attributes_.mode); }
bool posix_dir::entry_iterator::is_link() { return look() && S_ISLNK(attributes_.mode); }

posix_dir::iterator::iterator(const std::string& base) : base_(base) {
  // An empty base lists the current directory.
  stream_.reset(::opendir(base.empty() ? "." : base.c_str()));
  if (!stream_) {
    set_error(Error::from_errno(errno, FE_READ, here(__LINE__)));
    return;
  }
  // Reads the first entry at once, so a new iterator holds an entry, FE_END_OF_DATA or a read
  // error.
  next();
}

posix_dir::iterator::~iterator() = default;

void posix_dir::iterator::next() {
  // Once in error, end of data included, further calls do nothing.
  if (in_error()) return;
  for (;;) {
    // readdir returns null both at the end and on failure; only a changed errno tells the two
    // apart.
    errno = 0;
    struct dirent64* entry = ::readdir64(stream_.get());
    if (!entry) {
      if (errno != 0) {
        set_error(Error::from_errno(errno, FE_READ, here(__LINE__)));
      } else {
        set_error(FE_END_OF_DATA);
      }
      return;
    }
    std::string name = entry->d_name;
    // Skipping these keeps a walk that descends into every directory from looping into itself or
    // its parent.
    if (name == "." || name == "..") continue;
    std::string path = join_path(base_, name);
    describe(std::move(name), std::move(path));
    return;
  }
}

posix_dir::stat_iterator::stat_iterator(std::string byte_name, std::string path) {
  describe(std::move(byte_name), std::move(path));
}

posix_dir::self_iterator::self_iterator(const std::string& base) {
  // The directory is named by its last component, with the whole base as its path.
  describe(last_component(base), base);
}

// ---- the directory -------------------------------------------------------------

posix_dir::posix_dir(std::string base_path) : base_(std::move(base_path)) {
  while (base_.size() > 1 && base_.back() == '/') base_.pop_back();
}

bool posix_dir::path_of(const std::u16string& name, std::string& path) {
  // A NUL would cut the name short in the system call and name another file.
  if (name.find(u'\0') != std::u16string::npos) {
    set_error(Error(FE_INVALID_ARGUMENT, {}, Error(), here(__LINE__)));
    return false;
  }
  // A failed conversion is reported as FE_NO_MEMORY.
  std::optional<std::string> bytes = file_name_to_bytes(name);
  if (!bytes) {
    set_error(Error(FE_NO_MEMORY, {}, Error(), here(__LINE__)));
    return false;
  }
  path = join_path(base_, *bytes);
  return true;
}

std::unique_ptr<posix_file> posix_dir::open_path(const std::string& path, int flags, uint32_t mode, bool no_lock,
                                                 bool creating) {
  // Truncating before the lock is held would destroy the contents of a file
  // that another process has open: the truncation waits for the lock.
  bool truncate_later = false;
  // For create_file's O_RDWR | O_CREAT | O_TRUNC, the open keeps O_RDWR | O_CREAT and the
  // ftruncate follows once the lock is held; with no_lock the open truncates itself.
  if (!no_lock && (flags & O_TRUNC)) {
    flags &= ~O_TRUNC;
    truncate_later = true;
  }
  bool read_only = (flags & O_ACCMODE) == O_RDONLY;
  // Only a descriptor that can write can grow a file past the size limit.
  if (!read_only) ignore_file_size_signal();

  int fd = ::open64(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    // The errno is carried along, under FE_CANNOT_CREATE for creation and FE_INVALID_ARGUMENT
    // otherwise.
    set_error(Error::from_errno(errno, creating ? FE_CANNOT_CREATE : FE_INVALID_ARGUMENT, here(__LINE__)));
    return nullptr;
  }
  auto file = std::make_unique<posix_file>(fd);  // closes the descriptor on every way out

  // Shared for readers, exclusive for writers; LOCK_NB makes a held lock fail the open instead of
  // waiting.
  if (!no_lock && ::flock(fd, (read_only ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    int err = errno;
    // EWOULDBLOCK means another holder really has the lock, so there is no NFS retry; other errors
    // try the record lock, whose errno then replaces flock's.
    if (err == EWOULDBLOCK || !lock_on_nfs(fd, read_only, err)) {
      set_error(Error::from_errno(err, FE_ACCESS_DENIED, here(__LINE__)));
      return nullptr;
    }
  }
  if (truncate_later && ::ftruncate64(fd, 0) != 0) {
    set_error(Error::from_errno(errno, FE_INVALID_ARGUMENT, here(__LINE__)));
    return nullptr;
  }
  // Clears any error left by an earlier operation on this directory.
  clear_error();
  return file;
}

std::unique_ptr<posix_file> posix_dir::open_named(const std::u16string& name, int flags, uint32_t mode,
                                                  bool no_lock, bool creating) {
  std::string path;
  if (!path_of(name, path)) return nullptr;
  return open_path(path, flags, mode, no_lock, creating);
}

std::unique_ptr<si_file> posix_dir::open_file(const std::u16string& name, bool no_lock) {
  return open_named(name, O_RDONLY, 0, no_lock, false);
}

std::unique_ptr<si_file> posix_dir::open_file_at(i_dir::iterator& it, bool no_lock) {
  // An entry from this kind of listing already holds its full byte path, so no name conversion is
  // needed; any other iterator is opened by name under this directory.
  if (auto* entry = dynamic_cast<entry_iterator*>(&it)) return open_path(entry->path(), O_RDONLY, 0, no_lock, false);
  return open_file(it.name(), no_lock);
}

std::unique_ptr<si_file> posix_dir::open_file_by_id(const file_identifier* id, bool no_lock) {
  // Identifiers made by another kind of directory are rejected.
  auto* ours = dynamic_cast<const the_identifier*>(id);
  if (!ours) {
    set_error(Error(FE_INVALID_ARGUMENT, {}, Error(), here(__LINE__)));
    return nullptr;
  }
  return open_path(ours->path(), O_RDONLY, 0, no_lock, false);
}

std::unique_ptr<ro_file> posix_dir::open_write(const std::u16string& name, bool no_lock) {
  // No O_CREAT and no truncation: the file must exist, and writing starts at its first byte over
  // what is there.
  return open_named(name, O_WRONLY, 0, no_lock, false);
}

std::unique_ptr<rio_file> posix_dir::create_file(const std::u16string& name, bool no_lock, uint32_t mode) {
  return open_named(name, O_RDWR | O_CREAT | O_TRUNC, mode, no_lock, true);
}

std::unique_ptr<posix_dir> posix_dir::open_posix_dir(const std::u16string& name) {
  // No check that the directory exists: errors show on later operations.
  std::string path;
  if (!path_of(name, path)) return nullptr;
  clear_error();
  return std::make_unique<posix_dir>(std::move(path));
}

std::unique_ptr<posix_dir> posix_dir::open_posix_parent(std::u16string& path) {
  size_t slash = path.rfind(u'/');
  // Without a slash the parent is the directory itself and `path` stays as it is.
  if (slash == std::u16string::npos) return open_posix_dir(u".");
  // The slash stays with the parent so that "/x" has the parent "/".
  auto parent = open_posix_dir(path.substr(0, slash + 1));
  // "a/b/c" opens "a/b/" and leaves "c" in `path`; `path` is changed only when the parent was
  // made.
  if (parent) path.erase(0, slash + 1);
  return parent;
}

std::unique_ptr<i_dir> posix_dir::open_dir(const std::u16string& name) { return open_posix_dir(name); }
std::unique_ptr<rio_dir> posix_dir::open_dir_rw(const std::u16string& name) { return open_posix_dir(name); }
std::unique_ptr<i_dir> posix_dir::open_parent(std::u16string& path) { return open_posix_parent(path); }
std::unique_ptr<rio_dir> posix_dir::open_parent_rw(std::u16string& path) { return open_posix_parent(path); }
// A new object over "." joined onto this directory's base.
std::unique_ptr<i_dir> posix_dir::duplicate() { return open_posix_dir(u"."); }

std::unique_ptr<i_dir> posix_dir::open_dir_at(i_dir::iterator& it) {
  if (auto* entry = dynamic_cast<entry_iterator*>(&it)) {
    clear_error();
    // No check that the entry is a directory; errors show on later operations.
    return std::make_unique<posix_dir>(entry->path());
  }
  return open_dir(it.name());
}

std::unique_ptr<i_dir> posix_dir::open_dir_by_id(const file_identifier* id) {
  auto* ours = dynamic_cast<const the_identifier*>(id);
  if (!ours) {
    set_error(Error(FE_INVALID_ARGUMENT, {}, Error(), here(__LINE__)));
    return nullptr;
  }
  clear_error();
  return std::make_unique<posix_dir>(ours->path());
}

std::optional<std::u16string> posix_dir::special_folder(uint32_t id) {
  std::u16string path;
  switch (id) {
    case kCommonAppDataFolder:
      path = u"/var/lib";
      break;
    // Both ids give the home directory from HOME.
    case 144:
    case 145: {
      const char* home = std::getenv("HOME");
      // An unset or relative HOME is rejected rather than read against the working directory.
      if (!home || home[0] != '/') {
        set_error(Error(FE_INVALID_ARGUMENT, {}, Error(), here(__LINE__)));
        return std::nullopt;
      }
      path = file_name_from_bytes(home);
      break;
    }
    case 149:
      path = u"/tmp";
      break;
    // Any other id is reported as FE_NOT_SUPPORTED.
    default:
      set_error(Error(FE_NOT_SUPPORTED, {}, Error(), here(__LINE__)));
      return std::nullopt;
  }
  clear_error();
  return path;
}

std::unique_ptr<i_dir::iterator> posix_dir::begin() {
  auto it = std::make_unique<iterator>(base_);
  // An empty directory gives an iterator that is already exhausted; one that
  // cannot be read gives nothing.
  if (it->in_error() && it->error().code() != FE_END_OF_DATA) {
    set_error(it->error());
    return nullptr;
  }
  clear_error();
  return it;
}

std::unique_ptr<i_dir::iterator> posix_dir::find(const std::u16string& name) {
  std::string path;
  if (!path_of(name, path)) return nullptr;
  // Nothing is listed: the joined path is stat'ed directly, and the iterator is named by its last
  // component only.
  auto it = std::make_unique<stat_iterator>(last_component(path), path);
  if (!it->exists()) {
    // A missing entry is reported as FE_END_OF_DATA carrying lstat's errno.
    set_error(Error::from_errno(it->look_errno(), FE_END_OF_DATA, here(__LINE__)));
    return nullptr;
  }
  clear_error();
  return it;
}

std::unique_ptr<i_dir::iterator> posix_dir::iterator_for(const file_identifier* id) {
  auto* ours = dynamic_cast<const the_identifier*>(id);
  if (!ours) {
    set_error(Error(FE_INVALID_ARGUMENT, {}, Error(), here(__LINE__)));
    return nullptr;
  }
  // The stored path is stat'ed again, so an entry removed since the identifier was made is
  // reported as missing.
  auto it = std::make_unique<stat_iterator>(last_component(ours->path()), ours->path());
  if (!it->exists()) {
    set_error(Error::from_errno(it->look_errno(), FE_END_OF_DATA, here(__LINE__)));
    return nullptr;
  }
  clear_error();
  return it;
}

std::unique_ptr<i_dir::iterator> posix_dir::self() {
  clear_error();
  // Never fails; the directory is stat'ed only when an attribute is asked for.
  return std::make_unique<self_iterator>(base_);
}

// 0 for the same directory, 1 for any other; not an ordering. Equal base text needs no stat;
// otherwise stat, which follows links, compares device and inode, and a failed stat counts as
// different.
int posix_dir::compare(const i_dir& other) const {
  auto* theirs = dynamic_cast<const posix_dir*>(&other);
  if (!theirs) return 1;
  if (theirs->base_ == base_) return 0;
  struct stat64 a {}, b {};
  if (::stat64(base_.c_str(), &a) != 0 || ::stat64(theirs->base_.c_str(), &b) != 0) return 1;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? 0 : 1;
}

int posix_dir::compare_ids(const file_identifier* a, const file_identifier* b) const {
  auto* first = dynamic_cast<const the_identifier*>(a);
  auto* second = dynamic_cast<const the_identifier*>(b);
  // If either identifier is of another kind, they are equal only as the same pointer, two nulls
  // included.
  if (!first || !second) return a == b ? 0 : 1;
  return first->same_entry(*second) ? 0 : 1;
}

bool posix_dir::remove_file(const std::u16string& name) {
  if (name.empty()) {
    // An empty name is rejected before any path is built.
    set_error(Error(FE_CANNOT_REMOVE, {}, Error(), here(__LINE__)));
    return false;
  }
  std::string path;
  if (!path_of(name, path)) return false;
  // unlink removes files and links but not directories; remove_dir handles those.
  if (::unlink(path.c_str()) != 0) {
    set_error(Error::from_errno(errno, FE_CANNOT_REMOVE, here(__LINE__)));
    return false;
  }
  clear_error();
  return true;
}

bool posix_dir::remove_dir(const std::u16string& name) {
  if (name.empty()) {
    set_error(Error(FE_INVALID_ARGUMENT, {}, Error(), here(__LINE__)));
    return false;
  }
  std::string path;
  if (!path_of(name, path)) return false;
  // rmdir succeeds only on an empty directory.
  if (::rmdir(path.c_str()) != 0) {
    set_error(Error::from_errno(errno, FE_CANNOT_REMOVE, here(__LINE__)));
    return false;
  }
  clear_error();
  return true;
}

bool posix_dir::create_dir(const std::u16string& name, uint32_t mode) {
  if (name.empty()) {
    set_error(Error(FE_INVALID_ARGUMENT, {}, Error(), here(__LINE__)));
    return false;
  }
  std::string path;
  if (!path_of(name, path)) return false;
  // As with any mkdir, the process umask removes bits from `mode`.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    set_error(Error::from_errno(errno, FE_CANNOT_CREATE, here(__LINE__)));
    return false;
  }
  clear_error();
  return true;
}

bool posix_dir::rename(const std::u16string& from, const std::u16string& to) {
  if (from.empty() || to.empty()) {
    set_error(Error(FE_INVALID_ARGUMENT, {}, Error(), here(__LINE__)));
    return false;
  }
  std::string old_path, new_path;
  if (!path_of(from, old_path) || !path_of(to, new_path)) return false;
  // An existing target is replaced in one step.
  if (::rename(old_path.c_str(), new_path.c_str()) != 0) {
    set_error(Error::from_errno(errno, FE_CANNOT_RENAME, here(__LINE__)));
    return false;
  }
  clear_error();
  return true;
}

bool posix_dir::set_mode(const std::u16string& name, uint32_t mode) {
  if (name.empty()) {
    set_error(Error(FE_INVALID_ARGUMENT, {}, Error(), here(__LINE__)));
    return false;
  }
  std::string path;
  if (!path_of(name, path)) return false;
  struct stat64 st {};
  // lstat, so that a link is seen as a link and not as its target.
  if (::lstat64(path.c_str(), &st) != 0) {
    set_error(Error::from_errno(errno, FE_READ, here(__LINE__)));
    return false;
  }
  // chmod would follow the link and change whatever it points to.
  if (S_ISLNK(st.st_mode)) {
    set_error(Error(FE_NOT_SUPPORTED, {}, Error(), here(__LINE__)));
    return false;
  }
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    set_error(Error::from_errno(errno, FE_ACCESS_DENIED, here(__LINE__)));
    return false;
  }
  clear_error();
  return true;
}

bool posix_dir::set_owner(const std::u16string& name, uint32_t owner, uint32_t group) {
  if (name.empty()) {
    set_error(Error(FE_INVALID_ARGUMENT, {}, Error(), here(__LINE__)));
    return false;
  }
  std::string path;
  if (!path_of(name, path)) return false;
  // lchown changes a link itself; an owner or group of all ones leaves that id unchanged.
  if (::lchown(path.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0) {
    set_error(Error::from_errno(errno, FE_ACCESS_DENIED, here(__LINE__)));
    return false;
  }
  clear_error();
  return true;
}

// ---- the root ------------------------------------------------------------------

namespace {
std::string working_directory() {
  // Starts at 256 bytes and doubles on ERANGE; past 1 MiB, or on any other error, "/" is returned
  // instead.
  std::string buffer(256, '\0');
  for (;;) {
    // c_str cuts the string at the NUL that getcwd wrote, dropping the unused tail.
    if (::getcwd(buffer.data(), buffer.size())) return buffer.c_str();
    if (errno != ERANGE || buffer.size() > (1u << 20)) return "/";
    buffer.resize(buffer.size() * 2);
  }
}
}  // namespace

rio_dir& file_system_root() {
  static std::once_flag once;
  static std::unique_ptr<posix_dir> root;
  // Built on the first call from the working directory at that moment; a later chdir does not move
  // it, and it lives until the process ends.
  std::call_once(once, [] { root = std::make_unique<posix_dir>(working_directory()); });
  return *root;
}

}  // namespace Common
