// The process-wide payload: program path, the archive in the executable (or
// its companion file), resources by name and the resource document.
#include "payload/payload.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/ustring.h"
#include "payload/zip_file.h"

namespace {

constexpr size_t kPathBuffer = 4096;

struct ProgramPath {
  bool computed = false;
  char bytes[kPathBuffer] = {};
  bool has_utf16 = false;
  std::u16string utf16;
};

ProgramPath& program_path_cache() {
  static ProgramPath cache;
  return cache;
}

bool is_regular_file(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void compute_program_path(char* buffer) {
  buffer[0] = '\0';
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&compute_program_path), &info) != 0 && info.dli_fname &&
      info.dli_fname[0] != '\0') {
    const char* name = info.dli_fname;
    size_t length = std::strlen(name);
    if (name[0] == '/') {
      std::strncpy(buffer, name, kPathBuffer - 1);
      buffer[kPathBuffer - 1] = '\0';
    } else if (length < kPathBuffer - 2 && ::getcwd(buffer, kPathBuffer - 2 - length) != nullptr) {
      std::strcat(buffer, "/");
      std::strcat(buffer, name);
    } else {
      buffer[0] = '\0';
    }
    // For the main program the loader answers with argv[0]; a program found
    // through PATH then names no file in the working directory, and the path
    // must come from the kernel instead.
    if (buffer[0] != '\0' && !is_regular_file(buffer)) buffer[0] = '\0';
  }
  if (buffer[0] == '\0') {
    ssize_t n = ::readlink("/proc/self/exe", buffer, kPathBuffer - 1);
    buffer[n > 0 ? n : 0] = '\0';
  }
}

// The archive holder: the zip_file is declared after its file so that it is
// destroyed first at exit.
struct ArchiveHolder {
  std::unique_ptr<Common::ri_file> file;
  std::unique_ptr<Common::zip_file> archive;
};

ArchiveHolder& archive_holder() {
  static ArchiveHolder holder;
  return holder;
}

enum class ResourceMode { undecided, files_first, archive_only };
ResourceMode resource_mode = ResourceMode::undecided;


}  // namespace

const char* program_path() {
  ProgramPath& cache = program_path_cache();
  if (!cache.computed) {
    compute_program_path(cache.bytes);
    cache.computed = true;
  }
  return cache.bytes;
}

const std::u16string& program_path_utf16() {
  ProgramPath& cache = program_path_cache();
  if (!cache.has_utf16) {
    const char* path = program_path();
    cache.utf16.clear();
    for (const char* p = path; *p; ++p) {
      auto byte = static_cast<unsigned char>(*p);
      cache.utf16.push_back(byte < 0x80 ? static_cast<char16_t>(byte) : static_cast<char16_t>(0xF800 | byte));
    }
    cache.has_utf16 = true;
  }
  return cache.utf16;
}

std::u16string companion_payload_name(const std::u16string& program) {
  size_t dot = program.rfind(u'.');
  if (dot != std::u16string::npos && dot != 0) return program.substr(0, dot) + u".dat";
  return program + u".dat";
}

std::unique_ptr<Common::ri_file> open_archive_file(const std::u16string& name) {
  std::unique_ptr<Common::si_file> file = Common::file_system_root().open_file(name, false);
  if (auto* random = dynamic_cast<Common::ri_file*>(file.get())) {
    file.release();
    return std::unique_ptr<Common::ri_file>(random);
  }
  return nullptr;
}

Common::zip_file* payload_archive() {
  ArchiveHolder& holder = archive_holder();
  if (holder.archive) return holder.archive.get();
  const std::u16string& program = program_path_utf16();
  std::unique_ptr<Common::ri_file> file = open_archive_file(companion_payload_name(program));
  if (!file) file = open_archive_file(program);
  if (!file) return nullptr;
  holder.file = std::move(file);
  holder.archive = std::make_unique<Common::zip_file>(*holder.file);
  return holder.archive.get();
}

std::unique_ptr<Common::si_file> open_payload_member(const std::u16string& name) {
  Common::zip_file* archive = payload_archive();
  if (!archive) return nullptr;
  return archive->open_file(name, false);
}

std::unique_ptr<Common::si_file> open_resource(const char* name) {
  std::u16string wide = Common::widen(name ? name : "");
  if (resource_mode == ResourceMode::archive_only) return open_payload_member(wide);

  Common::rio_dir& root = Common::file_system_root();
  std::unique_ptr<Common::si_file> loose = root.open_file(wide, false);
  if (!loose) {
    std::u16string path = program_path_utf16();
    if (auto beside = root.open_parent(path)) loose = beside->open_file(wide, false);
  }
  // The first request of the process decides whether loose files count at
  // all: a program started without its loose catalogue takes everything from
  // the archive, so a stray file in the working directory cannot override it.
  if (resource_mode == ResourceMode::undecided) {
    resource_mode = loose ? ResourceMode::files_first : ResourceMode::archive_only;
  }
  if (loose) return loose;
  return open_payload_member(wide);
}

std::unique_ptr<Common::si_file> (*open_resource_hook)(const char* name) = &open_resource;
void (*forget_resource_document)() = nullptr;

void reset_payload_for_tests(const char* program_path_override) {
  ProgramPath& cache = program_path_cache();
  cache = ProgramPath();
  if (program_path_override) {
    std::strncpy(cache.bytes, program_path_override, kPathBuffer - 1);
    cache.computed = true;
  }
  ArchiveHolder& holder = archive_holder();
  holder.archive.reset();
  holder.file.reset();
  resource_mode = ResourceMode::undecided;
  // Set by the resource document once it was loaded; keeps this file free of
  // the document reader.
  if (forget_resource_document) forget_resource_document();
}
