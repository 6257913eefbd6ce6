#include "base/scratch_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/handles.h"
#include "common/trusted_path.h"
#include "base/setup_log.h"

namespace {

constexpr char kRecord[] = "pid";
constexpr size_t kSuffixLength = 6;  // what mkdtemp puts for "XXXXXX"


bool has_scratch_name(const char* name, const std::string& prefix) {
  if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0 || std::strlen(name) != prefix.size() + kSuffixLength)
    return false;
  for (const char* c = name + prefix.size(); *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
  return true;
}

// The process recorded in the directory, or 0 without a readable record.
pid_t recorded_process(int dir) {
  Common::unique_fd file(::openat(dir, kRecord, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return 0;
  char text[32] = {};
  ssize_t n = ::read(file.get(), text, sizeof text - 1);
  if (n <= 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  if (end == text || (*end != '\n' && *end != '\0') || pid <= 0 || pid > INT_MAX) return 0;
  return static_cast<pid_t>(pid);
}

// EPERM: it runs, under another user.
bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the entries (files and links, never what a link points to), then
// the directory. A subdirectory, which no run makes, keeps it in place.
bool remove_entries_and_directory(int base, const char* name, int dir) {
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

}  // namespace

std::string make_scratch_directory(const std::string& base, const std::string& prefix) {
  std::string path = base + "/" + prefix + "XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) return {};
  Common::unique_fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  Common::unique_fd record(
      dir ? ::openat(dir.get(), kRecord, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1);
  std::string text = std::to_string(::getpid()) + "\n";
  if (!record || !Common::write_all(record.get(), text.data(), text.size()))
    log_warning("Cannot record the process that uses %s", path.c_str());
  return path;
}

void remove_scratch_directory(const std::string& directory) {
  if (directory.empty()) return;
  ::unlink((directory + "/" + kRecord).c_str());
  ::rmdir(directory.c_str());
}

int remove_stale_scratch_directories(const std::string& base, const std::string& prefix) {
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
  while (dirent* entry = ::readdir(entries.get())) {
    if (!has_scratch_name(entry->d_name, prefix)) continue;
    // Only a real directory of this user: never a link, never another
    // user's directory, whatever it is named.
    Common::unique_fd dir(::openat(base_fd.get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // Without a record the directory is not known to be one of ours, or it
    // belongs to a run that is making it right now.
    pid_t pid = recorded_process(dir.get());
    if (pid == 0 || pid == ::getpid() || process_runs(pid)) continue;
    if (remove_entries_and_directory(base_fd.get(), entry->d_name, dir.get())) {
      log_info("Removed %s/%s, left by a run that was stopped", base.c_str(), entry->d_name);
      ++removed;
    }
  }
  return removed;
}

void remove_stale_scratch_directories() {
  // Nothing is removed from a home directory another user could change.
  if (std::string home = Common::trusted_home(); !home.empty())
    (void)remove_stale_scratch_directories(home, kCopyDirectoryPrefix);
  for (const char* prefix : {kCopyDirectoryPrefix, kPackageDirectoryPrefix, kConfigDirectoryPrefix})
    (void)remove_stale_scratch_directories("/tmp", prefix);
}
