// Copying members out of the payload and binding the helper library.
#include "payload/helper_library.h"

#include <dlfcn.h>
#include <fcntl.h>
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
#include "common/ustring.h"
#include "linux_install/base/errors.h"
#include "linux_install/base/scratch_directory.h"
#include "linux_install/base/setup_log.h"
#include "linux_install/base/setup_state.h"
#include "payload/payload.h"
#include "payload/zip_file.h"
#include "resources/text/converter.h"

namespace {

constexpr uint32_t kCopyChunk = 102400;

bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Copies the whole member into fd; false when the member or the file failed.
// The member is read on past its last byte so that its CRC is checked.
bool copy_member(Common::si_file& member, int fd) {
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    uint32_t got = 0;
    member.read(buffer.data(), kCopyChunk, got);
    if (member.in_error()) return false;
    if (got == 0) return true;
    if (!write_all(fd, buffer.data(), got)) return false;
  }
}

// A fresh directory only this process knows: the copies root loads must not
// sit under a name another user could prepare or swap. It records the
// process, so that a later start-up can tell one left by a killed run.
std::string make_private_directory() {
  std::vector<std::string> bases;
  const char* home = std::getenv("HOME");
  if (home && *home) bases.emplace_back(home);
  bases.emplace_back("/tmp");
  for (const std::string& base : bases) {
    std::string directory = make_scratch_directory(base, kCopyDirectoryPrefix);
    if (!directory.empty()) return directory;
  }
  return {};
}

void* helper_handle = nullptr;

}  // namespace

std::string extract_and_load(const char* member, const char* file_name) {
  std::string directory = make_private_directory();
  const char* base = std::getenv("HOME");
  std::string path = (directory.empty() ? std::string(base && *base ? base : "/tmp") : directory) + "/" + file_name;
  if (directory.empty()) {
    log_error("Cannot create a private directory for %s: %s", file_name, std::strerror(errno));
    return path;
  }

  bool written = false;
  {
    Common::unique_fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    auto stream = open_payload_member(Common::widen(member));
    if (out && stream) {
      written = copy_member(*stream, out.get());
    }
    if (!stream) log_error("Data file %s not found", member);
  }

  if (std::strstr(member, ".exe") != nullptr) {
    ::chmod(path.c_str(), 0755);
    return path;
  }
  if (written && ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL) == nullptr) {
    const char* reason = ::dlerror();
    log_error("dlopen error: %s.", reason ? reason : "");
  }
  ::unlink(path.c_str());
  remove_scratch_directory(directory);
  return path;
}

std::string extract_to_directory(const std::string& directory, const char* member, const char* file_name) {
  Common::unique_fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    FatalError error;
    format_error(error, "Cannot open temp dir: %s", directory.c_str());
    throw error;
  }
  const char* name = file_name ? file_name : member;
  std::string target = directory + "/" + name;

  auto stream = open_resource_hook(member);
  if (!stream) {
    NoResourceError error;
    format_error(error, "Data file %s not found", member);
    throw error;
  }
  // Replace what is there by a file made now: an existing name (or a link
  // planted in a shared directory such as /tmp) is removed, and the new file
  // is created exclusively without following links.
  // A name that cannot be removed makes the exclusive create fail below.
  ::unlinkat(dir.get(), name, 0);
  Common::unique_fd out(::openat(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) {
    FatalError error;
    format_error(error, "Cannot create temp file: %s", target.c_str());
    throw error;
  }
  if (!copy_member(*stream, out.get())) {
    FatalError error;
    format_error(error, "Cannot copy file");
    throw error;
  }
  return target;
}

bool read_licence_text(std::string& text, bool& found) {
  text.clear();
  found = false;
  auto stream = open_payload_member(u"license.txt");
  if (!stream) return false;
  found = true;

  uint64_t size = stream->size();
  if (size > 0x7FFFFFFF) return false;
  std::string bytes(static_cast<size_t>(size), '\0');
  uint32_t got = 0;
  Common::read_fully(*stream, bytes.data(), static_cast<uint32_t>(size), got);
  if (got != size || stream->in_error()) return false;
  return licence_text_from_bytes(bytes, text);
}

bool licence_text_from_bytes(const std::string& bytes, std::string& text) {
  text.clear();
  if (bytes.size() > 0x7FFFFFFF) return false;
  UErrorCode status = U_ZERO_ERROR;
  int32_t signature_length = 0;
  const char* encoding =
      ucnv_detectUnicodeSignature(bytes.data(), static_cast<int32_t>(bytes.size()), &signature_length, &status);
  if (U_FAILURE(status) || encoding == nullptr) return false;
  const char* body = bytes.data() + signature_length;
  const auto body_length = static_cast<int32_t>(bytes.size()) - signature_length;

  Common::unique_converter from(ucnv_open(encoding, &status));
  if (U_FAILURE(status)) return false;
  int32_t units = ucnv_toUChars(from.get(), nullptr, 0, body, body_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  status = U_ZERO_ERROR;
  std::vector<UChar> unicode(static_cast<size_t>(units) + 1);
  units = ucnv_toUChars(from.get(), unicode.data(), units + 1, body, body_length, &status);
  if (U_FAILURE(status)) return false;

  // Into the terminal's code page as the catalogue's texts go (ICU's own
  // default converter follows the C library's locale, which the program
  // never sets: it would always write UTF-8). A character the code page
  // lacks is substituted, never the end of the text.
  std::unique_ptr<Processor::Converter> to = Processor::create_terminal_converter();
  std::u16string wide(reinterpret_cast<const char16_t*>(unicode.data()), static_cast<size_t>(units));
  std::string out(to->max_bytes(wide) + 1, '\0');
  out.resize(to->encode(out.data(), out.size() - 1, wide));
  text = std::move(out);
  return true;
}

void* resolve_symbol(const char* name) {
  if (!helper_handle) {
    helper_handle = ::dlopen(setup_state().helper_library_path.c_str(), RTLD_LAZY);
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

void reset_helper_library_for_tests() { helper_handle = nullptr; }
