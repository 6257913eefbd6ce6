#include "base/reports.h"

#include <cstdarg>
#include <cstdlib>

#include "common/handles.h"
#include "base/text_format.h"

namespace {
ScreenReports& screen_reports() {
  static ScreenReports reports;
  return reports;
}

// The screen form applies while the text UI has it installed (from the
// screen's start to its end); otherwise the plain form is used.
template <typename Hook>
Hook screen_form(Hook ScreenReports::*member) {
  return screen_reports().*member;
}

}  // namespace

void set_screen_reports(const ScreenReports& reports) { screen_reports() = reports; }

void show_error(const char* format, ...) {
  // A fixed buffer: the top-level handlers call this after any failure,
  // including exhausted memory, so it must not need the heap.
  char text[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) text[0] = '\0';
  if (auto hook = screen_form(&ScreenReports::error)) {
    hook(text);
    return;
  }
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void show_status(int width, int height, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat_text(0, format, args);
  va_end(args);
  if (auto hook = screen_form(&ScreenReports::status)) {
    hook(width, height, text.c_str());
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // No line end follows; flush so the text is there while the work runs.
  std::fflush(stdout);
}

void close_status() {
  if (auto hook = screen_form(&ScreenReports::close_status)) {
    hook();
    return;
  }
  std::fputs("Done\n", stdout);
  std::fflush(stdout);
}

std::string read_report_text(FILE* report) {
  std::string lines;
  if (!report) return lines;
  std::rewind(report);
  Common::line_buffer buffer;
  size_t capacity = 0;
  ssize_t length;
  while ((length = Common::get_line(report, buffer, capacity)) >= 0) {
    const char* line = buffer.get();
    size_t begin = 0;
    size_t end = static_cast<size_t>(length);
    if (end > 0 && line[end - 1] == '\n') --end;
    while (begin < end && (line[begin] == ' ' || line[begin] == '\t')) ++begin;
    lines.append(line + begin, end - begin);
    lines += '\n';
  }
  // A line end directly followed by another becomes a space: blank lines
  // vanish, and of a run of line ends only the last is kept.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == '\n' && lines[i + 1] == '\n') lines[i] = ' ';
  }
  return lines;
}

void show_transaction_report(FILE* report) {
  std::string text = read_report_text(report);
  if (auto hook = screen_form(&ScreenReports::transaction_report)) {
    hook(text.c_str());
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
