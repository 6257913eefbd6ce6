#include "base/setup_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "common/handles.h"

SetupLog& setup_log() {
  static SetupLog log;
  return log;
}

bool open_setup_log(const char* path) {
  close_setup_log();
  // Close-on-exec, so that no child ever inherits the log; a link at the
  // log's name is not followed (whoever put it there would choose which
  // file root appends to), and a new log is readable by root's group only.
  // Non-blocking only for the open: a FIFO at that name is refused below
  // rather than waited on.
  Common::unique_fd fd(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  FILE* f = ::fdopen(fd.get(), "a");
  if (!f) return false;
  (void)fd.release();  // the stream owns the descriptor now
  // Unbuffered: every line is on disk before the next step runs, so the log
  // is complete even when a child or a crash ends the run.
  std::setvbuf(f, nullptr, _IONBF, 0);
  setup_log().file = f;
  return true;
}

void close_setup_log() {
  if (setup_log().file) std::fclose(setup_log().file);
  setup_log().file = nullptr;
}

namespace {
bool log_takes(int level) {
  const SetupLog& log = setup_log();
  return log.file && level <= log.level;
}

void write_line(const char* text, size_t length) {
  // One write per line keeps lines whole when the log is shared (the file is
  // unbuffered, so each fwrite is one system call).
  FILE* file = setup_log().file;
  if (length < 4096) {
    char line[4097];
    std::memcpy(line, text, length);
    line[length] = '\n';
    std::fwrite(line, 1, length + 1, file);
    return;
  }
  std::fwrite(text, 1, length, file);
  std::fputc('\n', file);
}

void vlog(int level, const char* format, va_list args) {
  if (!log_takes(level)) return;
  char buffer[4096];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buffer) {
    write_line(buffer, static_cast<size_t>(n));
    return;
  }
  // Longer than the stack buffer: format again into one of the right size.
  std::string whole(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(whole.data(), whole.size(), format, args);
  write_line(whole.data(), static_cast<size_t>(n));
}
}  // namespace

#define VX_LOG_AT(level)     \
  va_list args;              \
  va_start(args, format);    \
  vlog(level, format, args); \
  va_end(args)

void log_message(int level, const char* format, ...) { VX_LOG_AT(level); }
void log_error(const char* format, ...) { VX_LOG_AT(0); }
void log_warning(const char* format, ...) { VX_LOG_AT(1); }
void log_info(const char* format, ...) { VX_LOG_AT(2); }
void log_debug(const char* format, ...) { VX_LOG_AT(3); }

void log_text(int level, std::string_view text) {
  if (!log_takes(level)) return;
  write_line(text.data(), text.size());
}

void log_bytes(int level, const void* data, size_t length) {
  if (!log_takes(level) || length == 0) return;
  std::fwrite(data, 1, length, setup_log().file);
}

void log_file_copy(FILE* stream) {
  if (!stream) return;
  std::rewind(stream);
  if (!log_takes(2)) return;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0) log_bytes(2, chunk, n);
}
