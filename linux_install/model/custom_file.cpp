// Installing and removing custom files.
#include "linux_install/model/custom_file.h"

#include <unistd.h>

#include <algorithm>

#include "common/file_object.h"
#include "common/ustring.h"
#include "linux_install/base/errors.h"
#include "linux_install/model/elf_copy.h"
#include "payload/payload.h"
#include "resources/catalogue.h"

void CustomFile::remove() {
  std::unique_ptr<Common::rio_dir> dir = Common::file_system_root().open_dir_rw(directory());
  if (!dir || dir->in_error()) return;
  // TODO(recovery): a file that cannot be removed (other than one that is
  // gone already) stays behind without a word in the log.
  (void)dir->remove_file(installed_name());
}

void CustomFileResource::install() {
  std::string member = Common::narrow(name_);
  std::unique_ptr<Common::si_file> in = open_resource(member.c_str());
  if (!in) {
    FileError e;
    format_error(e, "Data file %s not found", member.c_str());
    throw e;
  }
  std::unique_ptr<Common::rio_dir> dir = Common::file_system_root().open_dir_rw(directory_);
  if (!dir || dir->in_error()) {
    FileError e;
    format_error(e, "Cannot open dir: %s", Common::narrow(directory_).c_str());
    throw e;
  }
  std::unique_ptr<Common::rio_file> out = dir->create_file(installed_name());
  if (!out || out->in_error()) {
    FileError e;
    format_error(e, "Cannot create output file: %s", member.c_str());
    throw e;
  }
  char buffer[4096];
  for (;;) {
    uint32_t got = 0;
    in->read(buffer, sizeof buffer, got);
    // A failed read must not pass for the end of the member: the copy would
    // be cut short without a word.
    if (in->in_error() && in->error().code() != Common::FE_END_OF_DATA) {
      FileError e;
      format_error(e, "Cannot write output file: %s", member.c_str());
      throw e;
    }
    if (got == 0) break;
    uint32_t written = 0;
    out->write(buffer, got, written);
    if (written < got) {
      FileError e;
      format_error(e, "Cannot write output file: %s", member.c_str());
      throw e;
    }
  }
}

void CustomFileExec::install() {
  std::unique_ptr<ElfImage> image = open_elf(source_);
  if (!image) return;
  if (ElfSection* payload = find_section(*image, ".zip")) mark_for_removal(*payload);
  // TODO(recovery): a copy that was not written completely (full disk, a
  // failed close) passes for an installed uninstaller; so does a source that
  // cannot be read (the return above).
  (void)write_copy(*image, Common::narrow(directory_ + u"/" + name_));
}

void remove_custom_files(const CustomFileList& list) {
  std::vector<std::u16string> directories;
  for (const auto& file : list) {
    file->remove();
    directories.push_back(file->directory());
  }
  // Reverse sorted order puts D/sub before D.
  std::sort(directories.begin(), directories.end());
  directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
  std::reverse(directories.begin(), directories.end());
  for (const std::u16string& d : directories) rmdir(terminal_text(d).c_str());
}
