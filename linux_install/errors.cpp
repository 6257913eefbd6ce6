#include "linux_install/errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "linux_install/setup_log.h"
#include "resources/catalogue.h"

namespace {
constexpr size_t kErrorTextSize = 1024;

// The formatted text, cut to limit - 1 bytes (limit 0: the whole text).
std::string vformat(size_t limit, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return {};
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  size_t keep = static_cast<size_t>(n);
  if (limit != 0) keep = std::min(keep, limit - 1);
  text.resize(keep);
  return text;
}

const char* or_empty(const char* text) { return text ? text : ""; }
}  // namespace

void format_error(Error& error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list for_log;
  va_copy(for_log, args);
  // The formatted text goes to the log as data: a "%" in a file name or in a
  // system error text must not be read as a conversion a second time.
  log_text(0, vformat(0, format, for_log));
  va_end(for_log);
  error.set_text(vformat(kErrorTextSize, format, args));
  va_end(args);
}

void format_catalogue_error(Error& error, int message, ...) {
  va_list args;
  va_start(args, message);
  va_list for_log;
  va_copy(for_log, args);
  // The catalogue texts are printf formats by design: the messages are data
  // of the product's own build, never of the user.
  log_text(0, vformat(0, or_empty(english_text(message)), for_log));
  va_end(for_log);
  error.set_text(vformat(kErrorTextSize, or_empty(message_text(message, 0)), args));
  va_end(args);
}

void format_internal_error(InternalError& error, const char* format, ...) {
  char prefix[kErrorTextSize];
  int n = std::snprintf(prefix, sizeof prefix, "Internal error at %s:%i: ", or_empty(error.file), error.line);
  if (n < 0) n = 0;
  size_t used = std::min(static_cast<size_t>(n), kErrorTextSize - 1);
  va_list args;
  va_start(args, format);
  std::string rest = vformat(kErrorTextSize - used, format, args);
  va_end(args);
  std::string text(prefix, used);
  text += rest;
  log_text(0, text);
  error.set_text(std::move(text));
}

ReportFile create_report_file() {
  // mkostemp picks an unpredictable name and creates it exclusively, so no
  // one can plant a file or a link at the path beforehand.
  char path[] = "/tmp/vxsetup.XXXXXX";
  int fd = mkostemp(path, O_CLOEXEC);
  FILE* f = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (!f) {
    int err = errno;
    if (fd >= 0) {
      close(fd);
      unlink(path);
    }
    FatalError e;
    format_catalogue_error(e, 616, "/tmp/vxsetup.XXXXXX", std::strerror(err));
    throw e;
  }
  // Gone from the directory at once: the report disappears when closed.
  unlink(path);
  return ReportFile(f, [](FILE* file) { std::fclose(file); });
}
