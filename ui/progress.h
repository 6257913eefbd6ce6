// Progress windows: packages of an install run, and the module build.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/progress_sink.h"

struct timeval;
class CentredWindow;

// Takes a progress window down (defined where the window type is known).
struct ProgressWindowCloser {
  void operator()(CentredWindow* window) const;
};

// The package window. It is also the progress sink the install run reports
// to: the two overrides call start_item and update_item below.
struct PackageProgress final : PackageProgressSink {
  void* form = nullptr;
  void* name_value = nullptr;
  void* size_value = nullptr;
  void* summary_value = nullptr;
  void* item_scale = nullptr;
  void* item_percent = nullptr;
  void* total_scale = nullptr;
  void* total_percent = nullptr;
  // The window the form is drawn in; it follows the terminal's size.
  std::unique_ptr<CentredWindow, ProgressWindowCloser> window;
  uint32_t item_size = 0;
  uint32_t done_size = 0;
  uint32_t caption_width = 0;
  uint64_t total_size = 0;
  // Percentages last shown (for tests and the plain form).
  unsigned last_item_percent = 0;
  unsigned last_total_percent = 0;

  void start_item(uint32_t size, const char* name, const char* summary) override;
  void update_item(uint64_t done, uint64_t total) override;
};

void open_package_progress(PackageProgress* progress, const char* title, uint64_t total_size);
void start_item(PackageProgress* progress, uint32_t size, const char* name, const char* summary);
void update_item(PackageProgress* progress, uint64_t done, uint64_t total);
void close_package_progress(PackageProgress* progress);

struct BuildProgress;
[[nodiscard]] BuildProgress* open_build_progress(const char* title);
void set_build_percent(BuildProgress* build, int percent);
void close_build_progress(BuildProgress* build);
// The rule of set_build_percent on the highest percentage shown so far:
// percent clamped to 100 replaces shown only when it is greater (the bar
// never moves back). Returns whether shown changed.
bool advance_build_percent(int& shown, int percent);

// Percentage of a module build from elapsed time and milestones found in
// the build's output. Before the first milestone the bar moves at one percent
// per 750 ms; each milestone resets the speed factor to what the build has
// shown so far against a reference build of 150000 ms.
struct BuildEstimate {
  float factor = 2.0f;
  int milestone = 0;
  // elapsed_ms since the build started; output: everything read so far.
  int percent(long elapsed_ms, const std::string& output);
};
// Milliseconds from start to now (microseconds borrowed from the seconds).
long elapsed_ms(const struct timeval& start, const struct timeval& now);

// The arithmetic of the package window, in 64 bits.
// Percentage of the current package: done of max(total, done); a package of
// no units at all counts as complete.
unsigned package_item_percent(uint64_t done, uint64_t total);
// Percentage of the whole run: the packages announced before the current one
// plus item_percent of the current one, weighted by size. A run of 0 bytes
// follows the item's percentage; never above 100.
unsigned package_total_percent(unsigned item_percent, uint32_t item_size, uint32_t done_size,
                               uint64_t total_size);
// "  0%", " 42%", "100%": the number right-aligned in three columns.
std::string percent_text(unsigned long percent);
