#include "linux_install/errors.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "linux_install/setup_log.h"
#include "resources/catalogue.h"

namespace {
constexpr size_t kErrorTextSize = 1024;

std::string vformat(size_t limit, const char* format, va_list args) {
  std::string text(limit, '\0');
  int n = std::vsnprintf(text.data(), limit, format, args);
  if (n < 0) n = 0;
  text.resize(std::min(static_cast<size_t>(n), limit - 1));
  return text;
}
}  // namespace

void format_error(Error& error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list for_log;
  va_copy(for_log, args);
  std::string logged = vformat(8192, format, for_log);
  va_end(for_log);
  log_message(0, "%s", logged.c_str());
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
  std::string logged = vformat(8192, english_text(message), for_log);
  va_end(for_log);
  log_message(0, "%s", logged.c_str());
  error.set_text(vformat(kErrorTextSize, message_text(message, 0), args));
  va_end(args);
}

void format_internal_error(InternalError& error, const char* format, ...) {
  char prefix[kErrorTextSize];
  int n = std::snprintf(prefix, sizeof prefix, "Internal error at %s:%i: ", error.file ? error.file : "", error.line);
  if (n < 0) n = 0;
  size_t used = std::min(static_cast<size_t>(n), kErrorTextSize - 1);
  va_list args;
  va_start(args, format);
  std::string rest = vformat(kErrorTextSize - used, format, args);
  va_end(args);
  std::string text(prefix, used);
  text += rest;
  log_message(0, "%s", text.c_str());
  error.set_text(std::move(text));
}

ReportFile create_report_file() {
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
