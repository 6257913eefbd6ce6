/*
 * Keeps one process-wide log file, appended to and unbuffered, and writes a line to it only when
 * its level is at or below the log's level (0 error up to 3 debug); with no file open, every
 * writer does nothing.
 */
#include "linux_install/setup_log.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstring>

SetupLog& setup_log() {
  static SetupLog log;
  return log;
}

bool open_setup_log(const char* path) {
  // Closing first means a failed open leaves no log, not the previous one.
  close_setup_log();
  // "e": close-on-exec, so that no child ever inherits the log.
  FILE* f = std::fopen(path, "ae");
  if (!f) return false;
  std::setvbuf(f, nullptr, _IONBF, 0);
  setup_log().file = f;
  return true;
}

void close_setup_log() {
  if (setup_log().file) std::fclose(setup_log().file);
  setup_log().file = nullptr;
}

namespace {
void vlog(int level, const char* format, va_list args) {
  SetupLog& log = setup_log();
  if (!log.file || level > log.level) return;
  // One write per line keeps lines whole when the log is shared.
  char buffer[4096];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  if (n < 0) return;
  // A 10-character text gives n = 10: the newline takes the place of the terminating zero and 11
  // bytes go out in one write.
  if (static_cast<size_t>(n) < sizeof buffer - 1) {
    buffer[n] = '\n';
    std::fwrite(buffer, 1, static_cast<size_t>(n) + 1, log.file);
    return;
  }
  // Too long for the buffer: formatted again from the untouched `args`, so the line and its
  // newline are separate writes.
  std::vfprintf(log.file, format, args);
  std::fputc('\n', log.file);
}
}  // namespace

#define VX_LOG_AT(level)          \
  va_list args;                   \
  va_start(args, format);         \
  vlog(level, format, args);      \
  va_end(args)

void log_message(int level, const char* format, ...) { VX_LOG_AT(level); }
void log_error(const char* format, ...) { VX_LOG_AT(0); }
void log_warning(const char* format, ...) { VX_LOG_AT(1); }
void log_info(const char* format, ...) { VX_LOG_AT(2); }
void log_debug(const char* format, ...) { VX_LOG_AT(3); }

void log_bytes(int level, const void* data, size_t length) {
  SetupLog& log = setup_log();
  if (!log.file || level > log.level || length == 0) return;
  std::fwrite(data, 1, length, log.file);
}

void log_file_copy(FILE* stream) {
  if (!stream) return;
  // Copies the whole stream from its start at level 2, as raw bytes without added newlines.
  std::rewind(stream);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0) log_bytes(2, chunk, n);
}
