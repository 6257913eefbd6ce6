// User-facing reports. Each works with the text screen (ui_active) and
// without it (plain output); callers never test the mode.
#pragma once

#include <cstdio>
#include <string>

// Error text: to standard error with a newline, or the error dialog.
void show_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Status text: printed whole to standard output, or a status window of
// width x height that stays open until close_status().
void show_status(int width, int height, const char* format, ...) __attribute__((format(printf, 3, 4)));
void close_status();
// The package tool's report, blank lines folded, printed or shown.
void show_transaction_report(FILE* report);
// The text show_transaction_report shows (lines without leading blanks and
// tabs; a line end followed by another becomes a space).
std::string read_report_text(FILE* report);

// The screen forms, installed by the text UI when it starts and taken away
// when it stops ({}). Without them the plain forms are used.
struct ScreenReports {
  void (*error)(const char* text) = nullptr;
  void (*status)(int width, int height, const char* text) = nullptr;
  void (*close_status)() = nullptr;
  void (*transaction_report)(const char* text) = nullptr;
};
void set_screen_reports(const ScreenReports& reports);
