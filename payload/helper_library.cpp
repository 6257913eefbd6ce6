// Copying members out of the payload and binding the helper library.
#include "payload/helper_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ucnv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/handles.h"
#include "common/kernel_calls.h"
#include "common/text_lines.h"
#include "common/trusted_path.h"
#include "common/ustring.h"
#include "base/errors.h"
#include "base/scratch_directory.h"
#include "base/setup_log.h"
#include "payload/payload.h"
#include "payload/zip_file.h"
#include "text/converter.h"

namespace {

constexpr uint32_t kCopyChunk = 102400;


// Copies the whole member into fd; false when the member or the file failed.
// The member is read on past its last byte so that its CRC is checked.
bool copy_member(Common::si_file& member, int fd) {
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    uint32_t got = 0;
    member.read(buffer.data(), kCopyChunk, got);
    if (member.in_error()) return false;
    if (got == 0) return true;
    if (!Common::write_all(fd, buffer.data(), got)) return false;
  }
}

// Where a library copy is made when the kernel offers no memory file (or
// forbids running code from one): a fresh directory only this process
// knows, in a home directory no other user can change (the rule of
// common/trusted_path.h; /tmp is not such a place). It records the process,
// so that a later start-up can tell one left by a killed run.
std::string make_private_directory(std::string& problem) {
  std::string note;
  std::string home = Common::trusted_home(&note);
  if (home.empty()) {
    problem = note;
    return {};
  }
  std::string directory = make_scratch_directory(home, kCopyDirectoryPrefix);
  if (directory.empty()) problem = "cannot create a directory in " + home + ": " + std::strerror(errno);
  return directory;
}

// Not in the headers of every C library yet: the kernel's flag that asks for
// a memory file whose contents may be mapped for execution (kernels that
// restrict such files refuse it outright instead of sealing it silently).
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

bool memory_files_allowed = true;

// A file that exists only in memory and only for this process: no name in
// any directory, so no other user can replace it between the copy and the
// load. Invalid when the kernel cannot make one.
Common::unique_fd memory_file(const char* file_name) {
  if (!memory_files_allowed) {
    errno = ENOSYS;
    return {};
  }
  Common::unique_fd fd(Common::memfd_create_call(file_name, MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC));
  // Kernels before 6.3 know no MFD_EXEC; their memory files are executable.
  if (!fd && errno == EINVAL) fd.reset(Common::memfd_create_call(file_name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  return fd;
}

// The loaded copies' descriptors, kept open for the life of the process on
// purpose. The loader knows each copy by its name "/proc/self/fd/N"; were N
// closed and handed out again, a later load under that name would be given
// the library already loaded. The binder opens the helper library by the
// same name.
std::vector<Common::unique_fd>& loaded_copies() {
  static std::vector<Common::unique_fd> copies;
  return copies;
}

[[noreturn]] void fail_to_load(const char* member, const std::string& reason) {
  raise_fatal("Cannot load the library %s from the payload: %s", member, reason.c_str());
}

// Loads the copy open on `fd` by its descriptor's name; the loader's text
// when it cannot.
std::string load_by_descriptor(int fd, std::string& path) {
  path = "/proc/self/fd/" + std::to_string(fd);
  if (::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL) != nullptr) return {};
  const char* reason = ::dlerror();
  return reason && *reason ? reason : "the loader gave no reason";
}

// ".exe" members are kept (mode 0755) rather than loaded.
std::string keep_program(const char* member, const char* file_name, Common::si_file& stream) {
  std::string problem;
  std::string directory = make_private_directory(problem);
  if (directory.empty()) fail_to_load(member, problem);
  std::string path = directory + "/" + file_name;
  Common::unique_fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!out || !copy_member(stream, out.get())) fail_to_load(member, std::string("cannot copy it to ") + path);
  if (::fchmod(out.get(), 0755) != 0) log_warning("Cannot make %s executable: %s", path.c_str(), std::strerror(errno));
  return path;
}

// The helper library is loaded once per process, as every library is: its
// path and handle are the process's, not a run's.
std::string helper_path;
void* helper_handle = nullptr;

// A list longer than this is no list of libraries.
constexpr uint64_t kLibraryOrderLimit = 64 * 1024;

[[noreturn]] void fail_library_order(const std::string& where, const std::string& reason) {
  raise_fatal("Cannot read the list of libraries %s: %s", where.c_str(), reason.c_str());
}

std::vector<std::string> parse_library_order(const std::string& where, const std::string& text) {
  std::vector<std::string> names;
  for (std::string& name : Common::text_lines(text)) {
    if (name.empty()) continue;
    // Each name becomes a file name in a private directory or in the
    // uninstaller's: nothing that climbs out of it.
    if (std::string problem = member_name_problem(name); !problem.empty())
      fail_library_order(where, "the name \"" + printable_member_name(name) + "\" " + problem);
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> read_library_order(std::unique_ptr<Common::si_file> stream, const char* none) {
  if (!stream) fail_library_order(kLibraryOrderMember, none);
  uint64_t size = stream->size();
  if (size > kLibraryOrderLimit) fail_library_order(kLibraryOrderMember, "it is too large");
  std::string text(static_cast<size_t>(size), '\0');
  uint32_t got = 0;
  Common::read_fully(*stream, text.data(), static_cast<uint32_t>(size), got);
  // One read past the end checks a member's CRC.
  char past = 0;
  uint32_t extra = 0;
  if (got == size) stream->read(&past, 1, extra);
  if (got != size || extra != 0 || stream->in_error())
    fail_library_order(kLibraryOrderMember, "it cannot be read whole");
  return parse_library_order(kLibraryOrderMember, text);
}

}  // namespace

std::vector<std::string> payload_library_order() {
  return read_library_order(open_payload_member(Common::widen(kLibraryOrderMember)),
                            "the payload holds no such member");
}

std::vector<std::string> resource_library_order() {
  return read_library_order(open_resource_hook(kLibraryOrderMember), "there is no such resource");
}

std::vector<std::string> installed_library_order(const std::string& directory) {
  std::string path = directory + "/" + kLibraryOrderMember;
  if (std::string problem = Common::trust_problem(path, false); !problem.empty()) fail_library_order(path, problem);
  Common::unique_fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) fail_library_order(path, std::strerror(errno));
  Common::read_all_result text = Common::read_all(fd.get(), kLibraryOrderLimit);
  if (text.error != 0) fail_library_order(path, std::strerror(text.error));
  if (text.too_large) fail_library_order(path, "it is too large");
  return parse_library_order(path, text.bytes);
}

void load_installed_library(const std::string& path) {
  std::string problem = Common::trust_problem(path, false);
  if (problem.empty() && ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL) == nullptr) {
    const char* reason = ::dlerror();
    problem = reason && *reason ? reason : "the loader gave no reason";
  }
  if (!problem.empty()) {
    raise_fatal("Cannot load the library %s: %s", path.c_str(), problem.c_str());
  }
}

std::string extract_and_load(const char* member, const char* file_name) {
  if (std::string problem = member_name_problem(file_name); !problem.empty())
    fail_to_load(member, std::string("the file name \"") + printable_member_name(file_name) + "\" " + problem);
  auto stream = open_payload_member(Common::widen(member));
  if (!stream) fail_to_load(member, "the payload holds no such member");
  if (std::strstr(member, ".exe") != nullptr) return keep_program(member, file_name, *stream);

  std::string path;
  if (Common::unique_fd copy = memory_file(file_name)) {
    if (!copy_member(*stream, copy.get())) fail_to_load(member, "the member cannot be read whole");
    // Sealed: not even this process can change the copy any more.
    if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
      log_warning("Cannot seal the copy of %s: %s", member, std::strerror(errno));
    std::string reason = load_by_descriptor(copy.get(), path);
    if (!reason.empty()) fail_to_load(member, reason);
    loaded_copies().push_back(std::move(copy));
    return path;
  }

  log_warning("No memory file for %s (%s): copying it to a private directory", member, std::strerror(errno));
  std::string problem;
  std::string directory = make_private_directory(problem);
  if (directory.empty()) fail_to_load(member, problem);
  Common::unique_fd copy(::open((directory + "/" + file_name).c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  std::string reason;
  if (!copy)
    reason = std::string("cannot create its copy in ") + directory + ": " + std::strerror(errno);
  else if (!copy_member(*stream, copy.get()))
    reason = "the member cannot be read whole";
  else
    reason = load_by_descriptor(copy.get(), path);
  // Loaded (or not) through the descriptor: the name is not needed again.
  (void)::unlink((directory + "/" + file_name).c_str());  // gone already or never made: nothing to undo
  remove_scratch_directory(directory);
  if (!reason.empty()) fail_to_load(member, reason);
  loaded_copies().push_back(std::move(copy));
  return path;
}

std::string extract_to_directory(const std::string& directory, const char* member, const char* file_name) {
  Common::unique_fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    raise_fatal("Cannot open temp dir: %s", directory.c_str());
  }
  const char* name = file_name ? file_name : member;
  // The copy must land in `directory` itself: a name that climbs out of it,
  // starts at "/" or reaches into a subdirectory is refused, whoever gave it.
  for (const char* given : {member, name}) {
    if (std::string problem = member_name_problem(given); !problem.empty()) {
      raise_fatal("Refusing to extract \"%s\": the name %s", printable_member_name(given).c_str(), problem.c_str());
    }
  }
  std::string target = directory + "/" + name;

  auto stream = open_resource_hook(member);
  if (!stream) {
    raise_error(NoResourceError(), "Data file %s not found", member);
  }
  // Replace what is there by a file made now: an existing name (or a link
  // planted in a shared directory such as /tmp) is removed, and the new file
  // is created exclusively without following links.
  // A name that cannot be removed makes the exclusive create fail below.
  ::unlinkat(dir.get(), name, 0);
  Common::unique_fd out(::openat(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) {
    raise_fatal("Cannot create temp file: %s", target.c_str());
  }
  if (!copy_member(*stream, out.get())) {
    raise_fatal("Cannot copy file");
  }
  return target;
}

LicenceRead read_licence_text() {
  LicenceRead licence;
  auto stream = open_payload_member(u"license.txt");
  if (!stream) return licence;
  licence.found = true;

  uint64_t size = stream->size();
  if (size > 0x7FFFFFFF) return licence;
  std::string bytes(static_cast<size_t>(size), '\0');
  uint32_t got = 0;
  Common::read_fully(*stream, bytes.data(), static_cast<uint32_t>(size), got);
  if (got != size || stream->in_error()) return licence;
  licence.text = licence_text_from_bytes(bytes);
  return licence;
}

std::optional<std::string> licence_text_from_bytes(const std::string& bytes) {
  if (bytes.size() > 0x7FFFFFFF) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  int32_t signature_length = 0;
  const char* encoding =
      ucnv_detectUnicodeSignature(bytes.data(), static_cast<int32_t>(bytes.size()), &signature_length, &status);
  if (U_FAILURE(status) || encoding == nullptr) return std::nullopt;
  const char* body = bytes.data() + signature_length;
  const auto body_length = static_cast<int32_t>(bytes.size()) - signature_length;

  Common::unique_converter from(ucnv_open(encoding, &status));
  if (U_FAILURE(status)) return std::nullopt;
  int32_t units = ucnv_toUChars(from.get(), nullptr, 0, body, body_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  status = U_ZERO_ERROR;
  std::vector<UChar> unicode(static_cast<size_t>(units) + 1);
  units = ucnv_toUChars(from.get(), unicode.data(), units + 1, body, body_length, &status);
  if (U_FAILURE(status)) return std::nullopt;

  // Into the terminal's code page as the catalogue's texts go (ICU's own
  // default converter follows the C library's locale, which the program
  // never sets: it would always write UTF-8). A character the code page
  // lacks is substituted, never the end of the text.
  std::unique_ptr<Processor::Converter> to = Processor::create_terminal_converter();
  std::u16string wide(reinterpret_cast<const char16_t*>(unicode.data()), static_cast<size_t>(units));
  std::string out(to->max_bytes(wide) + 1, '\0');
  out.resize(to->encode(out.data(), out.size() - 1, wide));
  return out;
}

void* resolve_symbol(const char* name) {
  if (!helper_handle) {
    helper_handle = ::dlopen(helper_path.c_str(), RTLD_LAZY);
    if (!helper_handle) {
      const char* reason = ::dlerror();
      std::fprintf(stderr, "%s\n", reason ? reason : "");
      std::exit(1);
    }
  }
  ::dlerror();
  void* address = ::dlsym(helper_handle, name);
  if (!address) {
    std::fprintf(stderr, "symbol not found: %s\n", name);
    std::exit(1);
  }
  return address;
}

void bind_helper_library(const std::string& path) {
  helper_path = path;
  helper_handle = nullptr;
}

#ifdef VX_TEST_HOOKS
void use_memory_files_for_tests(bool allowed) { memory_files_allowed = allowed; }
#endif
