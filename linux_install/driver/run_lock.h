// One run at a time per product. An installation, a removal and
// --uninstall each hold an exclusive lock for their whole run, so that an
// installation cannot go on while the uninstaller takes the product away
// (or two of either change the same packages, files and registry values).
#pragma once

#include <chrono>
#include <string>

#include "common/handles.h"

// The lock file: a root-owned file in /run (or /var/run where there is no
// /run), a directory only root may write to. The kernel drops the lock when
// its process dies, so a killed run never blocks the next one.
std::string run_lock_path(const std::string& brand, const std::string& product);

class RunLock {
 public:
  // Takes the lock at `path`. While another run holds it, waits up to
  // `wait`, saying so once on standard output; then raises FatalError naming
  // the other run's process. A lock file that is a link, not a regular
  // file, or not root's (another user's) is refused the same way.
  RunLock(const std::string& path, std::chrono::milliseconds wait);
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  Common::unique_fd fd_;
};
