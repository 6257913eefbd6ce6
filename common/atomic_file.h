// Files that are replaced whole: written under a temporary name beside their
// final name and renamed over it only once every byte is on the disk. A crash
// or a kill at any moment leaves either the old file or the new one under the
// name, never a part of one; at worst a temporary file is left beside it,
// which remove_abandoned_temporaries clears away.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/handles.h"

namespace Common {

// One replacement in progress. open() makes "<path>.tmp-XXXXXX" (mode `mode`,
// created exclusively, links not followed); the caller writes through fd() or
// write(); commit() syncs the data, renames the file over `path` and syncs the
// directory. A replacement that is not committed removes its temporary file
// when the object goes.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  [[nodiscard]] Error open(const std::string& path, mode_t mode);
  int fd() const noexcept { return fd_.get(); }
  const std::string& temporary_path() const noexcept { return temporary_; }
  // All of `bytes`, or the reason why not (a full disk counts as FE_DISK_FULL).
  [[nodiscard]] Error write(std::string_view bytes);
  [[nodiscard]] Error commit();

 private:
  void discard() noexcept;

  std::string path_;
  std::string temporary_;
  unique_fd fd_;
  mode_t mode_ = 0644;
};

// The whole file in one replacement.
[[nodiscard]] Error write_file_atomically(const std::string& path, std::string_view bytes, mode_t mode);

// The suffix a temporary file gets after the final name: ".tmp-" and six
// characters chosen by mkostemp.
inline constexpr std::string_view kTemporarySuffix = ".tmp-";

// Removes the temporary files that replacements of `name` in `directory` left
// behind when they were interrupted ("<name>.tmp-" followed by exactly six
// characters, regular files only). Returns how many went.
int remove_abandoned_temporaries(const std::string& directory, const std::string& name);

}  // namespace Common
