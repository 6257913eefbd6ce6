// A private directory for a fuzz target's files, made once per process and
// removed when the process exits normally. Targets whose code under test
// reads or writes real files keep all of them in here.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz_scratch {

inline std::string& directory_path() {
  static std::string path;
  return path;
}

inline void remove_directory() {
  std::error_code ignored;
  if (!directory_path().empty()) std::filesystem::remove_all(directory_path(), ignored);
}

// In memory where the system offers it: the registry syncs every file it
// writes, which on a disk alone holds a target to a few hundred inputs a
// second.
inline const char* shared_memory_base() { return access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp"; }

// In memory too, but in a directory no other user can change, as the
// registry demands of a home directory: /run for root, the user's runtime
// directory otherwise; null when neither is there.
inline const char* private_memory_base() {
  if (geteuid() == 0 && access("/run", W_OK | X_OK) == 0) return "/run";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && access(runtime, W_OK | X_OK) == 0 ? runtime : nullptr;
}

// `name` tells which target left a directory behind after a crash.
inline const std::string& directory(const char* name, const char* base = shared_memory_base()) {
  std::string& path = directory_path();
  if (path.empty()) {
    std::string pattern = std::string(base) + "/vx-fuzz-" + name + ".XXXXXX";
    if (!mkdtemp(pattern.data())) __builtin_trap();
    path = pattern;
    std::atexit(remove_directory);
  }
  return path;
}

}  // namespace fuzz_scratch
