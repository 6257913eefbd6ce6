// Progress windows: packages of an install run, and the module build.
#pragma once

#include <cstdint>
#include <string>

struct PackageProgress {
  void* form = nullptr;
  void* name_value = nullptr;
  void* size_value = nullptr;
  void* summary_value = nullptr;
  void* item_scale = nullptr;
  void* item_percent = nullptr;
  void* total_scale = nullptr;
  void* total_percent = nullptr;
  uint32_t item_size = 0;
  uint32_t done_size = 0;
  uint32_t caption_width = 0;
  uint64_t total_size = 0;
  // Percentages last shown (for tests and the plain form).
  unsigned last_item_percent = 0;
  unsigned last_total_percent = 0;
};

void open_package_progress(PackageProgress* progress, const char* title, uint64_t total_size);
void start_item(PackageProgress* progress, uint32_t size, const char* name, const char* summary);
void update_item(PackageProgress* progress, uint64_t done, uint64_t total);
void close_package_progress(PackageProgress* progress);

struct BuildProgress;
BuildProgress* open_build_progress(const char* title);
void set_build_percent(BuildProgress* build, int percent);
void close_build_progress(BuildProgress* build);

// Percentage of a module build from elapsed time and milestones.
struct BuildEstimate {
  float factor = 2.0f;
  int milestone = 0;
  int percent(long elapsed_ms, const std::string& output);
};
