// The process-wide payload: program path, the archive in the executable (or
// its companion file), resources by name and the resource document.
#include "payload/payload.h"

#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "common/file_names.h"
#include "common/posix_file.h"
#include "common/trusted_path.h"
#include "common/ustring.h"
#include "base/setup_log.h"
#include "payload/zip_file.h"

namespace {

constexpr size_t kPathBuffer = 4096;

struct ProgramPath {
  bool computed = false;
  // Set by tests that stand a file in for the running program.
  bool overridden = false;
  char bytes[kPathBuffer] = {};
  bool has_utf16 = false;
  std::u16string utf16;
};

ProgramPath& program_path_cache() {
  static ProgramPath cache;
  return cache;
}

// The kernel's name of the file this process runs. argv[0] and the loader's
// answer name whatever the caller chose (a relative name is looked up in the
// working directory), which may be another file altogether.
void compute_program_path(char* buffer) {
  ssize_t n = ::readlink("/proc/self/exe", buffer, kPathBuffer - 1);
  buffer[n > 0 ? n : 0] = '\0';
}

// The archive holder: the zip_file is declared after its file so that it is
// destroyed first at exit.
struct ArchiveHolder {
  std::unique_ptr<Common::ri_file> file;
  std::unique_ptr<Common::zip_file> archive;
  std::string refusal;
};

ArchiveHolder& archive_holder() {
  static ArchiveHolder holder;
  return holder;
}

enum class ResourceMode { undecided, files_first, archive_only };
ResourceMode resource_mode = ResourceMode::undecided;

// Warnings of the payload's lookups. The first lookups run before the log is
// open (the catalogue loads before main), so they wait here until
// log_payload_notes; each is given once.
struct Notes {
  std::set<std::string> given;
  std::vector<std::string> pending;
};

Notes& notes() {
  static Notes all;
  return all;
}

void note(const std::string& text) {
  Notes& all = notes();
  if (!all.given.insert(text).second) return;
  if (setup_log().file)
    log_text(1, text);
  else
    all.pending.push_back(text);
}

bool exists_at_all(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A file that may stand beside the program (a loose resource, the companion
// payload), opened only when no other user could have put it there. When
// it is there but refused, the log says why.
std::unique_ptr<Common::posix_file> open_beside(const std::string& path, const char* what) {
  std::string problem;
  Common::unique_fd fd = Common::open_trusted(path, O_RDONLY, problem);
  if (fd) return std::make_unique<Common::posix_file>(fd.release());
  if (exists_at_all(path)) note(std::string("Ignoring ") + what + " " + path + ": " + problem + "; the payload is used");
  return nullptr;
}

std::string program_directory() {
  std::string program = program_path();
  size_t slash = program.rfind('/');
  if (slash == std::string::npos) return {};
  return program.substr(0, slash);
}

// The first member whose name could not be used as a file name inside a
// target directory, described; "" when all can.
std::string unsafe_member(Common::zip_file& archive) {
  if (!archive.has_directory()) return {};
  for (auto it = archive.begin(); it && !it->in_error(); it->next()) {
    std::string name = Common::narrow(it->name());
    std::string problem = member_name_problem(name);
    if (!problem.empty())
      return "The setup program's payload is refused: the member name \"" + printable_member_name(name) + "\" " +
             problem;
  }
  return {};
}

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

std::string member_name_problem(std::string_view name) {
  if (name.empty()) return "is empty";
  if (name.find('\0') != std::string_view::npos) return "contains a NUL byte";
  if (name[0] == '/' || name[0] == '\\') return "is an absolute path";
  if (name.find("..") != std::string_view::npos) return "contains \"..\"";
  // The payload is one flat list of files: a separator would put the copy
  // into another directory than the one it is extracted to.
  if (name.find_first_of("/\\") != std::string_view::npos) return "names a subdirectory";
  return {};
}

std::string printable_member_name(std::string_view name) {
  std::string shown;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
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
  ProgramPath& cache = program_path_cache();
  const std::u16string& program = program_path_utf16();
  std::unique_ptr<Common::ri_file> file;
  std::optional<std::string> companion;
  if (!program.empty()) companion = Common::file_name_to_bytes(companion_payload_name(program));
  if (companion) file = open_beside(*companion, "the companion payload file");
  if (!file) {
    if (cache.overridden) {
      file = open_archive_file(program);
    } else {
      // The running file itself, not a name: whoever may rename files in
      // the program's directory cannot slip another one in.
      Common::unique_fd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
      if (self) file = std::make_unique<Common::posix_file>(self.release());
    }
  }
  if (!file) return nullptr;
  holder.file = std::move(file);
  holder.archive = std::make_unique<Common::zip_file>(*holder.file);
  holder.refusal = unsafe_member(*holder.archive);
  return holder.archive.get();
}

std::string payload_unavailable_reason() {
  std::vector<std::string> parts;
  Common::zip_file* archive = payload_archive();
  if (!archive) {
    parts.push_back("the program's own file cannot be opened");
  } else if (!archive->has_directory()) {
    parts.push_back("this program holds no payload it can read (no complete archive at the end of its file: a "
                    "program without one, or a truncated download)");
  }
  // What was passed over beside the program, in the notes' words without
  // their ending: the payload they point to is not there.
  const std::string kUsed = "; the payload is used";
  for (std::string text : notes().pending) {
    if (text.size() > kUsed.size() && text.compare(text.size() - kUsed.size(), kUsed.size(), kUsed) == 0)
      text.resize(text.size() - kUsed.size());
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    parts.push_back(text);
  }
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "; ") + part;
  return joined;
}

const std::string& payload_refusal() {
  (void)payload_archive();  // only the refusal it records is wanted here
  return archive_holder().refusal;
}

std::unique_ptr<Common::si_file> open_payload_member(const std::u16string& name) {
  Common::zip_file* archive = payload_archive();
  if (!archive) return nullptr;
  return archive->open_file(name, false);
}

std::unique_ptr<Common::si_file> open_resource(const char* name) {
  std::string bytes = name ? name : "";
  std::u16string wide = Common::widen(bytes);
  if (resource_mode == ResourceMode::archive_only) return open_payload_member(wide);

  // Only beside the program, never in the working directory (a root shell
  // may stand anywhere, /tmp included), and only a plain name: the lookup
  // must not reach into other directories.
  std::unique_ptr<Common::si_file> loose;
  std::string directory = program_directory();
  if (!directory.empty() && member_name_problem(bytes).empty())
    loose = open_beside(directory + "/" + bytes, "the loose file");
  // The first request of the process decides whether loose files count at
  // all: a program without its loose catalogue takes everything from the
  // archive.
  if (resource_mode == ResourceMode::undecided) {
    resource_mode = loose ? ResourceMode::files_first : ResourceMode::archive_only;
  }
  if (loose) return loose;
  return open_payload_member(wide);
}

std::unique_ptr<Common::si_file> (*open_resource_hook)(const char* name) = &open_resource;
void (*forget_resource_document)() = nullptr;

void log_payload_notes() {
  Notes& all = notes();
  for (const std::string& text : all.pending) log_text(1, text);
  all.pending.clear();
}

#ifdef VX_TEST_HOOKS
void reset_payload_for_tests(const char* program_path_override) {
  ProgramPath& cache = program_path_cache();
  cache = ProgramPath();
  if (program_path_override) {
    std::strncpy(cache.bytes, program_path_override, kPathBuffer - 1);
    cache.computed = true;
    cache.overridden = true;
  }
  ArchiveHolder& holder = archive_holder();
  holder.archive.reset();
  holder.file.reset();
  holder.refusal.clear();
  resource_mode = ResourceMode::undecided;
  notes() = Notes();
  // Set by the resource document once it was loaded; keeps this file free of
  // the document reader.
  if (forget_resource_document) forget_resource_document();
}
#endif
