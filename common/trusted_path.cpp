#include "common/trusted_path.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Common {

namespace {

// What makes one step of the way untrustworthy, or "".
std::string owner_problem(const struct stat& st, const std::string& shown) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return shown + " is owned by user " + std::to_string(st.st_uid);
  if (st.st_mode & S_IWOTH) return shown + " is writable by others";
  if (st.st_mode & S_IWGRP) return shown + " is writable by its group";
  return {};
}

unique_fd refuse(std::string& problem, std::string text, int error) {
  problem = std::move(text);
  errno = error;
  return {};
}

std::string system_text(const std::string& shown, int error) { return shown + ": " + std::strerror(error); }

}  // namespace

unique_fd open_trusted(const std::string& path, int flags, std::string& problem) {
  problem.clear();
  if (path.empty() || path[0] != '/') return refuse(problem, "\"" + path + "\" is not an absolute path", EACCES);
  std::vector<std::string> parts;
  for (size_t start = 1; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    // ".." would climb out of a directory already checked; "." and doubled
    // slashes say nothing.
    if (part == "..") return refuse(problem, path + " contains \"..\"", EACCES);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  const bool want_directory = (flags & O_DIRECTORY) != 0;

  // O_PATH: only search permission is needed on the way, and nothing is
  // read from a directory until its owner and mode are known.
  unique_fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!dir || ::fstat(dir.get(), &st) != 0) return refuse(problem, system_text("/", errno), EACCES);
  if (std::string why = owner_problem(st, "/"); !why.empty()) return refuse(problem, why, EACCES);
  if (parts.empty()) {
    if (!want_directory) return refuse(problem, "/ is not a file", EACCES);
    unique_fd whole(::open("/", flags | O_CLOEXEC));
    if (!whole) return refuse(problem, system_text("/", errno), EACCES);
    return whole;
  }

  std::string shown;
  for (size_t i = 0; i < parts.size(); ++i) {
    shown += "/" + parts[i];
    const bool last = i + 1 == parts.size();
    if (::fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int error = errno;
      return refuse(problem, system_text(shown, error), error == ENOENT ? ENOENT : EACCES);
    }
    // A link is refused rather than followed: who may change where it
    // points depends on directories this walk would never see.
    if (S_ISLNK(st.st_mode)) return refuse(problem, shown + " is a symbolic link", EACCES);
    unique_fd next;
    if (!last) {
      next.reset(::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } else {
      // Non-blocking only for the open: a FIFO put where a file should be
      // must not hold the run up. Refused below in any case.
      next.reset(::openat(dir.get(), parts[i].c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    }
    if (!next) {
      int error = errno;
      if (error == ELOOP) return refuse(problem, shown + " is a symbolic link", EACCES);
      if (error == ENOTDIR) return refuse(problem, shown + " is not a directory", EACCES);
      return refuse(problem, system_text(shown, error), error == ENOENT ? ENOENT : EACCES);
    }
    // The descriptor's own status: what was opened, whatever happened to
    // the name since fstatat.
    if (::fstat(next.get(), &st) != 0) return refuse(problem, system_text(shown, errno), EACCES);
    if (last) {
      if (want_directory && !S_ISDIR(st.st_mode)) return refuse(problem, shown + " is not a directory", EACCES);
      if (!want_directory && !S_ISREG(st.st_mode)) return refuse(problem, shown + " is not a regular file", EACCES);
    }
    if (std::string why = owner_problem(st, shown); !why.empty()) return refuse(problem, why, EACCES);
    dir = std::move(next);
  }
  int status = ::fcntl(dir.get(), F_GETFL);
  if (status < 0 || ::fcntl(dir.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
    return refuse(problem, system_text(path, errno), EACCES);
  return dir;
}

std::string trust_problem(const std::string& path, bool directory) {
  std::string problem;
  unique_fd fd = open_trusted(path, O_RDONLY | (directory ? O_DIRECTORY : 0), problem);
  return fd ? std::string() : problem;
}

namespace {

// The canonical form of `home` when it is a directory of the effective user
// that passes the rule, else "" with `problem` set.
std::string usable_home(const char* home, std::string& problem) {
  if (home == nullptr || *home == '\0') {
    problem = "it is not set";
    return {};
  }
  if (home[0] != '/') {
    problem = "it is not an absolute path";
    return {};
  }
  // The links on the way are resolved once, here, and the result is what
  // the run uses: a link another user could turn elsewhere later is not
  // followed again.
  char resolved[PATH_MAX];
  if (::realpath(home, resolved) == nullptr) {
    problem = system_text(home, errno);
    return {};
  }
  unique_fd dir = open_trusted(resolved, O_RDONLY | O_DIRECTORY, problem);
  if (!dir) return {};
  struct stat st;
  if (::fstat(dir.get(), &st) != 0) {
    problem = system_text(resolved, errno);
    return {};
  }
  if (st.st_uid != ::geteuid()) {
    problem = std::string(resolved) + " is owned by user " + std::to_string(st.st_uid);
    return {};
  }
  return resolved;
}

std::string passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (found == nullptr || found->pw_dir == nullptr) return {};
  return found->pw_dir;
}

}  // namespace

std::string trusted_home(std::string* note) {
  if (note) note->clear();
  const char* home = std::getenv("HOME");
  std::string problem;
  std::string usable = usable_home(home, problem);
  if (!usable.empty()) return usable;

  std::string shown = home ? std::string("HOME (") + home + ")" : std::string("HOME");
  std::string entry = passwd_home();
  std::string entry_problem = "there is no passwd entry for user " + std::to_string(::geteuid());
  std::string fallback = entry.empty() ? std::string() : usable_home(entry.c_str(), entry_problem);
  if (note) {
    *note = shown + " is not used: " + problem + "; ";
    if (!fallback.empty())
      *note += "using the home directory of the passwd entry, " + fallback;
    else
      *note += "the home directory of the passwd entry cannot be used either (" + entry_problem +
               "): no home directory is used";
  }
  return fallback;
}

unique_fd open_directory_by_trusted_links(const std::string& path, std::string& problem) {
  if (path.empty() || path[0] != '/') {
    problem = path + " is not an absolute path";
    return {};
  }
  // The components still to walk, the next one last; a trusted link puts
  // its target's components in its place.
  std::vector<std::string> pending;
  auto push_components = [&pending](const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
      size_t slash = text.find('/', start);
      if (slash == std::string::npos) slash = text.size();
      std::string part = text.substr(start, slash - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = slash + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  auto open_root = [] { return unique_fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); };
  unique_fd here = open_root();
  std::string walked;  // for the messages: where the walk stands
  push_components(path);
  int links = 0;
  while (here && !pending.empty()) {
    std::string name = pending.back();
    pending.pop_back();
    std::string at = (walked == "/" || walked.empty() ? "/" : walked + "/") + name;
    struct stat info;
    if (::fstatat(here.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      problem = at + ": " + std::strerror(errno);
      return {};
    }
    if (S_ISLNK(info.st_mode)) {
      if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        problem = at + " is a symbolic link of user " + std::to_string(info.st_uid);
        return {};
      }
      if (++links > 40) {
        problem = at + ": " + std::strerror(ELOOP);
        return {};
      }
      char target[PATH_MAX];
      ssize_t n = ::readlinkat(here.get(), name.c_str(), target, sizeof target - 1);
      if (n <= 0) {
        problem = at + ": " + std::strerror(n < 0 ? errno : EINVAL);
        return {};
      }
      target[n] = '\0';
      if (target[0] == '/') {
        here = open_root();
        walked = "/";
      }
      push_components(target);
      continue;
    }
    // Not following: a link put in the name's place after the look above
    // makes this fail rather than lead elsewhere.
    unique_fd next(::openat(here.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      problem = at + ": " + std::strerror(errno);
      return {};
    }
    here = std::move(next);
    walked = at;
  }
  if (!here) problem = std::string("/: ") + std::strerror(errno);
  return here;
}

}  // namespace Common
