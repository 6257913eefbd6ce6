// Installing and removing custom files.
#include "linux_install/model/custom_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "common/file_names.h"
#include "common/file_object.h"
#include "common/ustring.h"
#include "base/errors.h"
#include "base/setup_log.h"
#include "base/stop_point.h"
#include "linux_install/model/elf_copy.h"
#include "payload/payload.h"
#include "resources/catalogue.h"

namespace {

// File names travel as UTF-16; the system calls take bytes.
std::string path_bytes(const std::u16string& path) {
  std::optional<std::string> bytes = Common::file_name_to_bytes(path);
  return bytes ? std::move(*bytes) : Common::narrow(path);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[noreturn]] void raise_file_error(const char* format, const std::string& argument) {
  raise_error(FileError(), format, argument.c_str());
}

}  // namespace

std::string CustomFile::path() const { return path_bytes(directory() + u"/" + installed_name()); }

bool CustomFile::remove() {
  std::string directory = path_bytes(this->directory());
  std::string target = path();
  // What an interrupted install of this file left beside it goes too: it is
  // ours, and it would keep the directory from being removed.
  (void)Common::remove_abandoned_temporaries(directory, path_bytes(installed_name()));
  if (::unlink(target.c_str()) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) {
    // Removed by an earlier run that was interrupted, or never installed.
    log_info("%s is already removed", target.c_str());
    return true;
  }
  log_error("Cannot remove %s: %s", target.c_str(), std::strerror(errno));
  return false;
}

void CustomFileResource::install() {
  std::string member = Common::narrow(name_);
  std::unique_ptr<Common::si_file> in = open_resource(member.c_str());
  if (!in) raise_file_error("Data file %s not found", member);
  if (!is_directory(path_bytes(directory_))) raise_file_error("Cannot open dir: %s", Common::narrow(directory_));
  Common::AtomicFile out;
  if (out.open(path(), 0644).failed()) raise_file_error("Cannot create output file: %s", member);
  char buffer[4096];
  for (;;) {
    uint32_t got = 0;
    in->read(buffer, sizeof buffer, got);
    // A failed read (a damaged member fails its CRC here) must not pass for
    // the end of the member: the copy would be cut short without a word.
    if (in->in_error() && in->error().code() != Common::FE_END_OF_DATA)
      raise_file_error("Cannot write output file: %s", member);
    if (got == 0) break;
    if (out.write(std::string_view(buffer, got)).failed()) raise_file_error("Cannot write output file: %s", member);
  }
  if (out.commit().failed()) raise_file_error("Cannot write output file: %s", member);
}

void CustomFileExec::install() {
  std::unique_ptr<ElfImage> image = open_elf(source_);
  // Without a readable program there is no uninstaller, and the product
  // could not be removed later: that is a failed installation.
  if (!image) raise_file_error("Cannot read the running program to copy it as %s", Common::narrow(name_));
  if (ElfSection* payload = find_section(*image, ".zip")) mark_for_removal(*payload);
  Common::AtomicFile out;
  if (out.open(path(), 0755).failed()) raise_file_error("Cannot create output file: %s", Common::narrow(name_));
  if (!write_copy_to(*image, out.fd()) || out.commit().failed())
    raise_file_error("Cannot write output file: %s", Common::narrow(name_));
}

void CustomFileText::install() {
  if (!is_directory(path_bytes(directory_))) raise_file_error("Cannot open dir: %s", Common::narrow(directory_));
  Common::Error error = Common::write_file_atomically(path(), text_, static_cast<mode_t>(mode_));
  if (error.failed()) {
    raise_error(FileError(), "Cannot write output file: %s: %s", path().c_str(), error.description().c_str());
  }
}

std::vector<std::string> remove_custom_files(const CustomFileList& list) {
  std::vector<CustomFile*> launchers, others, descriptions;
  for (const auto& file : list) {
    std::u16string name = file->installed_name();
    if (name == u"uninstall")
      launchers.push_back(file.get());
    else if (name == u"uninstall.xml")
      descriptions.push_back(file.get());
    else
      others.push_back(file.get());
  }
  std::vector<std::string> left;
  std::vector<std::u16string> directories;
  auto remove_each = [&](const std::vector<CustomFile*>& files) {
    for (CustomFile* file : files) {
      stop_point(("remove file " + file->path()).c_str());
      if (!file->remove()) left.push_back(file->path());
      directories.push_back(file->directory());
    }
  };
  remove_each(launchers);
  remove_each(others);
  // A description stays as long as anything it lists does: a second run
  // reads it to finish the work.
  if (!left.empty()) return left;
  remove_each(descriptions);

  // Reverse sorted order puts D/sub before D.
  std::sort(directories.begin(), directories.end());
  directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
  std::reverse(directories.begin(), directories.end());
  for (const std::u16string& d : directories) {
    stop_point(("remove directory " + path_bytes(d)).c_str());
    // A directory that still holds other files, or is gone, stays as it is.
    (void)::rmdir(terminal_text(d).c_str());
  }
  return left;
}
