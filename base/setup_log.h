// SetupLog: the process-wide log "/var/log/vaultmark-setup.log" with four
// levels (0 errors, 1 warnings, 2 information, 3 debug details). A message of
// level L is written only when the log is open and L <= threshold. The log is
// best effort: without a file every writer does nothing.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

struct SetupLog {
  // Not an owner on purpose: the log belongs to the whole run, which opens
  // and closes it explicitly (open_setup_log, close_setup_log), and every
  // writer tests this pointer to learn whether there is a log at all.
  FILE* file = nullptr;
  int level = 2;
};

SetupLog& setup_log();

inline constexpr const char* kSetupLogPath = "/var/log/vaultmark-setup.log";

// Opens `path` for appending, unbuffered, close-on-exec, never through a
// symbolic link, only a regular file; a new file gets mode 0640 (less what
// the umask takes). False when it cannot.
[[nodiscard]] bool open_setup_log(const char* path = kSetupLogPath);
void close_setup_log();

// printf-style writers; each appends a line end after the formatted text.
void log_message(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A ready text (data, never a format) followed by a line end.
void log_text(int level, std::string_view text);
// Raw bytes, no line end, same level rule.
void log_bytes(int level, const void* data, size_t length);
// Rewinds the stream and copies all of it to the log at level 2.
void log_file_copy(FILE* stream);
