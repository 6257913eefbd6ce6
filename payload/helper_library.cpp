// Copying members out of the payload and binding the helper library.
#include "payload/helper_library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ucnv.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/handles.h"
#include "common/ustring.h"
#include "linux_install/base/errors.h"
#include "linux_install/base/setup_log.h"
#include "linux_install/base/setup_state.h"
#include "payload/payload.h"
#include "payload/zip_file.h"

namespace {

constexpr uint32_t kCopyChunk = 102400;

bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Copies the whole member into fd; false when the member or the file failed.
// The member is read on past its last byte so that its CRC is checked.
bool copy_member(Common::si_file& member, int fd) {
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    uint32_t got = 0;
    member.read(buffer.data(), kCopyChunk, got);
    if (member.in_error()) return false;
    if (got == 0) return true;
    if (!write_all(fd, buffer.data(), got)) return false;
  }
}

constexpr char kCopyPrefix[] = ".vxsetup-";
constexpr size_t kCopySuffixLength = 6;  // what mkdtemp puts for "XXXXXX"
constexpr char kPidFile[] = "pid";
// A directory without its pid file may belong to a start-up that has just
// made it; one that old cannot.
constexpr time_t kPidlessGraceSeconds = 60;

std::vector<std::string> copy_bases() {
  std::vector<std::string> bases;
  const char* home = std::getenv("HOME");
  if (home && *home) bases.emplace_back(home);
  bases.emplace_back("/tmp");
  return bases;
}

// A fresh directory only this process knows: the copies root loads must not
// sit under a name another user could prepare or swap. It records the
// process that made it, so that a later start-up can tell a directory left by
// a killed run from one in use.
std::string make_private_directory() {
  for (const std::string& base : copy_bases()) {
    std::string pattern = base + "/" + kCopyPrefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) continue;
    Common::unique_fd dir(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    Common::unique_fd pid(dir ? ::openat(dir.get(), kPidFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                              : -1);
    std::string text = std::to_string(::getpid()) + "\n";
    // Without the record the directory is still removed later, once it is
    // old enough.
    if (!pid || !write_all(pid.get(), text.data(), text.size())) log_warning("Cannot record the process in %s", pattern.c_str());
    return pattern;
  }
  return {};
}

bool is_copy_directory_name(const char* name) {
  size_t prefix = sizeof kCopyPrefix - 1;
  if (std::strncmp(name, kCopyPrefix, prefix) != 0 || std::strlen(name) != prefix + kCopySuffixLength) return false;
  for (const char* c = name + prefix; *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
  return true;
}

// The process recorded in the directory, or 0 when there is no readable
// record.
pid_t recorded_process(int dir) {
  Common::unique_fd file(::openat(dir, kPidFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return 0;
  char text[32] = {};
  ssize_t n = ::read(file.get(), text, sizeof text - 1);
  if (n <= 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  if (end == text || (*end != '\n' && *end != '\0') || pid <= 0 || pid > INT_MAX) return 0;
  return static_cast<pid_t>(pid);
}

bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the entries of the directory and then the directory; a
// subdirectory (which no start-up makes) keeps it in place.
bool remove_copy_directory(int base, const char* name, int dir) {
  int listing = ::dup(dir);
  if (listing < 0) return false;
  Common::unique_dir entries(::fdopendir(listing));
  if (!entries) {
    ::close(listing);
    return false;
  }
  while (dirent* entry = ::readdir(entries.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return false;
    if (::unlinkat(dir, entry->d_name, 0) != 0) return false;
  }
  return ::unlinkat(base, name, AT_REMOVEDIR) == 0;
}

void* helper_handle = nullptr;

}  // namespace

std::string extract_and_load(const char* member, const char* file_name) {
  std::string directory = make_private_directory();
  const char* base = std::getenv("HOME");
  std::string path = (directory.empty() ? std::string(base && *base ? base : "/tmp") : directory) + "/" + file_name;
  if (directory.empty()) {
    log_error("Cannot create a private directory for %s: %s", file_name, std::strerror(errno));
    return path;
  }

  bool written = false;
  {
    Common::unique_fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    auto stream = open_payload_member(Common::widen(member));
    if (out && stream) {
      written = copy_member(*stream, out.get());
    }
    if (!stream) log_error("Data file %s not found", member);
  }

  if (std::strstr(member, ".exe") != nullptr) {
    ::chmod(path.c_str(), 0755);
    return path;
  }
  if (written && ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL) == nullptr) {
    const char* reason = ::dlerror();
    log_error("dlopen error: %s.", reason ? reason : "");
  }
  ::unlink(path.c_str());
  ::unlink((directory + "/" + kPidFile).c_str());
  ::rmdir(directory.c_str());
  return path;
}

int remove_stale_copy_directories(const std::string& base) {
  Common::unique_fd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return 0;
  int listing = ::dup(base_fd.get());
  if (listing < 0) return 0;
  Common::unique_dir entries(::fdopendir(listing));
  if (!entries) {
    ::close(listing);
    return 0;
  }
  int removed = 0;
  const time_t now = ::time(nullptr);
  while (dirent* entry = ::readdir(entries.get())) {
    if (!is_copy_directory_name(entry->d_name)) continue;
    // Only a real directory of this user: never a link, never another
    // user's directory, whatever it is named.
    Common::unique_fd dir(::openat(base_fd.get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    pid_t pid = recorded_process(dir.get());
    if (pid != 0 && (pid == ::getpid() || process_runs(pid))) continue;
    if (pid == 0 && now - st.st_mtime < kPidlessGraceSeconds) continue;
    if (remove_copy_directory(base_fd.get(), entry->d_name, dir.get())) {
      log_info("Removed %s/%s, left by a run that was stopped", base.c_str(), entry->d_name);
      ++removed;
    }
  }
  return removed;
}

void remove_stale_copy_directories() {
  for (const std::string& base : copy_bases()) (void)remove_stale_copy_directories(base);
}

std::string extract_to_directory(const std::string& directory, const char* member, const char* file_name) {
  Common::unique_fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    FatalError error;
    format_error(error, "Cannot open temp dir: %s", directory.c_str());
    throw error;
  }
  const char* name = file_name ? file_name : member;
  std::string target = directory + "/" + name;

  auto stream = open_resource_hook(member);
  if (!stream) {
    NoResourceError error;
    format_error(error, "Data file %s not found", member);
    throw error;
  }
  // Replace what is there by a file made now: an existing name (or a link
  // planted in a shared directory such as /tmp) is removed, and the new file
  // is created exclusively without following links.
  // A name that cannot be removed makes the exclusive create fail below.
  ::unlinkat(dir.get(), name, 0);
  Common::unique_fd out(::openat(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) {
    FatalError error;
    format_error(error, "Cannot create temp file: %s", target.c_str());
    throw error;
  }
  if (!copy_member(*stream, out.get())) {
    FatalError error;
    format_error(error, "Cannot copy file");
    throw error;
  }
  return target;
}

bool read_licence_text(std::string& text, bool& found) {
  text.clear();
  found = false;
  auto stream = open_payload_member(u"license.txt");
  if (!stream) return false;
  found = true;

  uint64_t size = stream->size();
  if (size > 0x7FFFFFFF) return false;
  std::string bytes(static_cast<size_t>(size), '\0');
  uint32_t got = 0;
  Common::read_fully(*stream, bytes.data(), static_cast<uint32_t>(size), got);
  if (got != size || stream->in_error()) return false;

  UErrorCode status = U_ZERO_ERROR;
  int32_t signature_length = 0;
  const char* encoding =
      ucnv_detectUnicodeSignature(bytes.data(), static_cast<int32_t>(bytes.size()), &signature_length, &status);
  if (U_FAILURE(status) || encoding == nullptr) return false;
  const char* body = bytes.data() + signature_length;
  const auto body_length = static_cast<int32_t>(bytes.size()) - signature_length;

  Common::unique_converter from(ucnv_open(encoding, &status));
  if (U_FAILURE(status)) return false;
  int32_t units = ucnv_toUChars(from.get(), nullptr, 0, body, body_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  status = U_ZERO_ERROR;
  std::vector<UChar> unicode(static_cast<size_t>(units) + 1);
  units = ucnv_toUChars(from.get(), unicode.data(), units + 1, body, body_length, &status);
  if (U_FAILURE(status)) return false;

  Common::unique_converter to(ucnv_open(nullptr, &status));
  if (U_FAILURE(status)) return false;
  const int32_t capacity = units * ucnv_getMaxCharSize(to.get());
  std::string out(static_cast<size_t>(capacity) + 1, '\0');
  int32_t length = ucnv_fromUChars(to.get(), out.data(), capacity + 1, unicode.data(), units, &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<size_t>(length));
  text = std::move(out);
  return true;
}

void* resolve_symbol(const char* name) {
  if (!helper_handle) {
    helper_handle = ::dlopen(setup_state().helper_library_path.c_str(), RTLD_LAZY);
    if (!helper_handle) {
      const char* reason = ::dlerror();
      std::fprintf(stderr, "%s\n", reason ? reason : "");
      std::exit(1);
    }
  }
  ::dlerror();
  void* address = ::dlsym(helper_handle, name);
  if (!address) {
    std::fprintf(stderr, "symbol not found: %s\n", name);
    std::exit(1);
  }
  return address;
}

void reset_helper_library_for_tests() { helper_handle = nullptr; }
