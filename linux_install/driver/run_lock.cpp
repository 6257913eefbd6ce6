#include "linux_install/driver/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/errors.h"
#include "base/reports.h"
#include "base/setup_log.h"

namespace {

// A brand or product text as part of a file name: only plain characters.
std::string file_word(const std::string& text) {
  std::string word;
  for (char c : text)
    word += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  return word;
}

[[noreturn]] void refuse(const std::string& text) {
  FatalError error;
  format_error(error, "%s", text.c_str());
  throw error;
}

// The process the lock file names (the holder writes its own), or 0.
long holder_of(int fd) {
  char text[32] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 ? pid : 0;
}

void write_holder(int fd) {
  std::string text = std::to_string(static_cast<long>(::getpid())) + "\n";
  // Best effort: the pid only helps the next run's message.
  if (::ftruncate(fd, 0) == 0) (void)Common::write_all(fd, text.data(), text.size());
}

}  // namespace

std::string run_lock_path(const std::string& brand, const std::string& product) {
  struct stat info;
  const char* directory = ::lstat("/run", &info) == 0 && S_ISDIR(info.st_mode) ? "/run" : "/var/run";
  std::string name = file_word(brand) + "-" + file_word(product);
  if (name == "-") name = "vxsetup";
  return std::string(directory) + "/" + name + ".lock";
}

RunLock::RunLock(const std::string& path, std::chrono::milliseconds wait) {
  // Never through a link: a link planted at the name would make root create
  // or lock a file elsewhere.
  fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd_) refuse("Cannot open the lock file " + path + ": " + std::strerror(errno));
  struct stat info;
  if (::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    refuse("The lock file " + path + " is not a file of this user's: it is not used");
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool told = false;
  while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) refuse("Cannot lock " + path + ": " + std::strerror(errno));
    long other = holder_of(fd_.get());
    if (std::chrono::steady_clock::now() >= deadline) {
      std::string text = "Another run of the setup program";
      if (other > 0) text += " (process " + std::to_string(other) + ")";
      text += " is in progress; run this one again when it has ended.";
      refuse(text);
    }
    if (!told) {
      // In the status window on the screen, on standard output without it.
      show_status(50, 5, "Waiting for another run of the setup program%s to end...\n",
                  other > 0 ? (" (process " + std::to_string(other) + ")").c_str() : "");
      log_info("Waiting for the run lock %s, held by process %ld", path.c_str(), other);
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (told) close_status();
  write_holder(fd_.get());
}
