#include "ui/progress.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "base/errors.h"
#include "resources/catalogue.h"
#include "ui/layout.h"
#include "ui/dialogs.h"
#include "ui/screen.h"

struct BuildProgress {
  std::unique_ptr<CentredWindow, ProgressWindowCloser> window;
  newtComponent form = nullptr;
  newtComponent scale = nullptr;
  newtComponent percent = nullptr;
  int shown = 0;
};

void ProgressWindowCloser::operator()(CentredWindow* window) const { std::default_delete<CentredWindow>()(window); }

namespace {

newtComponent component(void* handle) { return static_cast<newtComponent>(handle); }

// The window exists only when it was opened on the screen; a progress record
// used without the screen only keeps its numbers.
bool on_screen(const PackageProgress* progress) { return screen_running() && progress->form != nullptr; }

void show_percent(void* label, void* scale, unsigned percent) {
  newtLabelSetText(component(label), percent_text(percent).c_str());
  newtScaleSet(component(scale), percent);
}

}  // namespace

std::string percent_text(unsigned long percent) {
  char text[5];
  std::snprintf(text, sizeof text, "%3lu%%", percent);
  return text;
}

unsigned package_item_percent(uint64_t done, uint64_t total) {
  uint64_t whole = std::max(total, done);
  // Nothing to install counts as installed; it must not divide by zero.
  if (whole == 0) return 100;
  return static_cast<unsigned>(done * 100 / whole);
}

unsigned package_total_percent(unsigned item_percent, uint32_t item_size, uint32_t done_size,
                               uint64_t total_size) {
  // A run whose packages have no bytes has nothing to weigh them by: the
  // overall bar then moves with the package's own bar.
  if (total_size == 0) return std::min(item_percent, 100u);
  uint64_t weighted = uint64_t{item_percent} * item_size + uint64_t{done_size} * 100;
  // Sizes announced beyond the run's total would otherwise push the bar past
  // its end and the text out of its three columns.
  return static_cast<unsigned>(std::min<uint64_t>(weighted / total_size, 100));
}

ProgressRow progress_row(const char* caption, int caption_width, int bar_width) {
  ProgressRow row;
  row.grid = newtCreateGrid(1, 2);
  newtGrid inner = newtCreateGrid(2, 1);
  newtComponent caption_box = newtTextbox(-1, -1, caption_width, 1, 0);
  newtTextboxSetText(caption_box, caption);
  int gap = std::max(bar_width - caption_width - 4, 0);
  newtGridSetField(inner, 0, 0, NEWT_GRID_COMPONENT, caption_box, 0, 0, gap, 0, NEWT_ANCHOR_LEFT, 0);
  row.percent = newtLabel(-1, -1, "  0%");
  newtGridSetField(inner, 1, 0, NEWT_GRID_COMPONENT, row.percent, 0, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
  newtGridSetField(row.grid, 0, 0, NEWT_GRID_SUBGRID, inner, 0, 0, 0, 0, 0, 0);
  row.scale = newtScale(-1, -1, bar_width, 100);
  newtGridSetField(row.grid, 0, 1, NEWT_GRID_COMPONENT, row.scale, 0, 0, 0, 0, 0, 0);
  return row;
}

void open_package_progress(PackageProgress* progress, const char* title, uint64_t total_size) {
  progress->total_size = total_size;
  progress->item_size = 0;
  progress->done_size = 0;
  progress->caption_width = 0;
  progress->last_item_percent = 0;
  progress->last_total_percent = 0;
  if (!screen_running()) {
    std::printf("%s\n", title);
    std::fflush(stdout);
    return;
  }
  static const Msg kCaptions[] = {Msg::kPackageNameCaption, Msg::kPackageSizeCaption, Msg::kPackageSummaryCaption};
  for (Msg caption : kCaptions) {
    progress->caption_width = std::max<uint32_t>(progress->caption_width, message_length(caption));
  }
  // Bars of 60 columns and a summary of two lines, narrower and one line
  // where the screen has not the room; no gaps between the parts there.
  const Room room = window_room();
  const int gap = part_gap(room);
  const int bar_width = std::max(std::min(60, room.columns), 10);
  const int summary_lines = room.rows >= 10 ? 2 : 1;

  newtGrid fields = newtCreateGrid(2, 3);
  for (int row = 0; row < 3; ++row) {
    newtGridSetField(fields, 0, row, NEWT_GRID_COMPONENT, newtLabel(-1, -1, message_text(kCaptions[row])), 0, 0, 1,
                     0, NEWT_ANCHOR_LEFT, 0);
  }
  newtComponent name = newtLabel(-1, -1, "");
  newtComponent size = newtLabel(-1, -1, "");
  int summary_width =
      std::max(std::min(59, room.columns - 1) - static_cast<int>(progress->caption_width), 1);
  newtComponent summary = newtTextbox(-1, -1, summary_width, summary_lines, NEWT_FLAG_WRAP);
  newtGridSetField(fields, 1, 0, NEWT_GRID_COMPONENT, name, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, NEWT_GRID_FLAG_GROWY);
  newtGridSetField(fields, 1, 1, NEWT_GRID_COMPONENT, size, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, NEWT_GRID_FLAG_GROWY);
  newtGridSetField(fields, 1, 2, NEWT_GRID_COMPONENT, summary, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, NEWT_GRID_FLAG_GROWY);

  const char* item_caption = message_text(Msg::kPackageProgressCaption);
  const char* total_caption = message_text(Msg::kOverallProgressCaption);
  ProgressRow item = progress_row(item_caption, display_width(item_caption, -1), bar_width);
  ProgressRow total = progress_row(total_caption, display_width(total_caption, -1), bar_width);

  newtGrid outer = newtCreateGrid(1, 4);
  newtGridSetField(outer, 0, 0, NEWT_GRID_SUBGRID, fields, 0, 0, 0, 0, 0, 0);
  newtGridSetField(outer, 0, 1, NEWT_GRID_SUBGRID, item.grid, 0, gap, 0, 0, 0, 0);
  newtGridSetField(outer, 0, 2, NEWT_GRID_SUBGRID, total.grid, 0, gap, 0, 0, 0, 0);

  progress->window.reset(std::make_unique<CentredWindow>(outer, title).release());
  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtGridAddComponentsToForm(outer, form, 1);
  newtGridFree(outer, 1);

  progress->form = form;
  progress->name_value = name;
  progress->size_value = size;
  progress->summary_value = summary;
  progress->item_scale = item.scale;
  progress->item_percent = item.percent;
  progress->total_scale = total.scale;
  progress->total_percent = total.percent;
  newtDrawForm(form);
  newtRefresh();
}

void start_item(PackageProgress* progress, uint32_t size, const char* name, const char* summary) {
  progress->done_size += progress->item_size;
  progress->item_size = size;
  progress->last_item_percent = 0;
  progress->last_total_percent =
      package_total_percent(0, progress->item_size, progress->done_size, progress->total_size);
  if (!screen_running()) {
    std::printf("%s\n", name);
    std::fflush(stdout);
    return;
  }
  if (!on_screen(progress)) return;
  (void)progress->window->follow_terminal_size(component(progress->form));  // drawn below either way
  show_percent(progress->item_percent, progress->item_scale, 0);
  show_percent(progress->total_percent, progress->total_scale, progress->last_total_percent);
  char size_text[16];
  // Unsigned: a package of 2 GiB or more must not show a negative size.
  std::snprintf(size_text, sizeof size_text, "%u", size);
  newtLabelSetText(component(progress->name_value), name);
  newtLabelSetText(component(progress->size_value), size_text);
  newtTextboxSetText(component(progress->summary_value), summary != nullptr ? summary : "");
  newtDrawForm(component(progress->form));
  newtRefresh();
}

void update_item(PackageProgress* progress, uint64_t done, uint64_t total) {
  if (total == 0) total = progress->item_size;
  unsigned item = package_item_percent(done, total);
  progress->last_item_percent = item;
  progress->last_total_percent =
      package_total_percent(item, progress->item_size, progress->done_size, progress->total_size);
  if (!on_screen(progress)) return;
  (void)progress->window->follow_terminal_size(component(progress->form));  // it draws the form when it moved
  show_percent(progress->item_percent, progress->item_scale, item);
  show_percent(progress->total_percent, progress->total_scale, progress->last_total_percent);
  newtRefresh();
}

void close_package_progress(PackageProgress* progress) {
  if (!on_screen(progress)) return;
  newtFormDestroy(component(progress->form));
  progress->window.reset();
  progress->form = nullptr;
  progress->name_value = progress->size_value = progress->summary_value = nullptr;
  progress->item_scale = progress->item_percent = nullptr;
  progress->total_scale = progress->total_percent = nullptr;
}

BuildProgress* open_build_progress(const char* title) {
  if (!screen_running()) {
    std::printf("%s\n", title);
    std::fflush(stdout);
    return nullptr;
  }
  std::unique_ptr<BuildProgress> build;
  try {
    build = std::make_unique<BuildProgress>();
  } catch (const std::bad_alloc&) {
    raise_fatal("Memory error");
  }
  // The notice of 58 columns (two lines) inset by three, and the bar of 60,
  // narrower where the screen has not the room.
  const Room room = window_room();
  const int gap = part_gap(room);
  const int bar_width = std::max(std::min(60, room.columns), 10);
  const int inset = room.columns >= 64 ? 3 : 0;
  const int notice_width = std::max(std::min(58, room.columns - 2 * inset), 1);
  newtGrid grid = newtCreateGrid(1, 3);
  newtComponent notice =
      fitted_text_box(message_text(Msg::kModuleBuildNotice), notice_width, 0, std::max(room.rows - gap - 2, 1));
  newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, notice, inset, 0, inset, 0, NEWT_ANCHOR_LEFT,
                   NEWT_GRID_FLAG_GROWY);
  ProgressRow row = progress_row(message_text(Msg::kBuildProgressCaption),
                                 static_cast<int>(message_length(Msg::kBuildProgressCaption)), bar_width);
  newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, row.grid, 0, gap, 0, 0, 0, 0);

  build->window.reset(std::make_unique<CentredWindow>(grid, title).release());
  build->form = newtForm(nullptr, nullptr, 0);
  newtGridAddComponentsToForm(grid, build->form, 1);
  newtGridFree(grid, 1);
  build->scale = row.scale;
  build->percent = row.percent;
  newtDrawForm(build->form);
  newtRefresh();
  // The window's record is a handle the build loop hands back to
  // close_build_progress.
  return build.release();
}

bool advance_build_percent(int& shown, int percent) {
  percent = std::min(percent, 100);
  if (percent <= shown) return false;
  shown = percent;
  return true;
}

void set_build_percent(BuildProgress* build, int percent) {
  if (!screen_running() || build == nullptr) return;
  if (!advance_build_percent(build->shown, percent)) return;
  (void)build->window->follow_terminal_size(build->form);  // it draws the form when it moved
  newtLabelSetText(build->percent, percent_text(static_cast<unsigned long>(build->shown)).c_str());
  newtScaleSet(build->scale, static_cast<unsigned long long>(build->shown));
  newtRefresh();
}

void close_build_progress(BuildProgress* build) {
  if (build == nullptr) return;
  std::unique_ptr<BuildProgress> owned(build);
  if (!screen_running()) return;
  newtFormDestroy(owned->form);
  owned->window.reset();
}

long elapsed_ms(const struct timeval& start, const struct timeval& now) {
  long seconds = static_cast<long>(now.tv_sec - start.tv_sec);
  long micros = static_cast<long>(now.tv_usec - start.tv_usec);
  if (micros < 0) {
    --seconds;
    micros += 1000000;
  }
  return seconds * 1000 + micros / 1000;
}

int BuildEstimate::percent(long elapsed, const std::string& output) {
  // When a reference build of 150000 ms prints each text.
  static const struct {
    const char* text;
    float reference_ms;
  } kMilestones[] = {
      {"make oldconfig", 4046},
      {"make dep", 26035},
      {"cleaning build area", 128488},
      {"cleaning kernel tree", 143665},
      {"Build Completed", 149777},
  };
  constexpr int kMilestoneCount = sizeof kMilestones / sizeof kMilestones[0];
  // A milestone seen before a millisecond has passed would make the factor
  // infinite; it is taken on the next pass instead.
  if (milestone < kMilestoneCount && elapsed > 0 &&
      output.find(kMilestones[milestone].text) != std::string::npos) {
    factor = kMilestones[milestone].reference_ms / static_cast<float>(elapsed);
    ++milestone;
  }
  double value = static_cast<double>(elapsed) * 100.0 * factor / 150000.0;
  // Clamped before the conversion: a float beyond int's range has no
  // defined conversion, and the window shows at most 100 anyway.
  if (!(value > 0)) return 0;
  if (value > 100) return 100;
  return static_cast<int>(value);
}

void PackageProgress::start_item(uint32_t size, const char* name, const char* summary) {
  ::start_item(this, size, name, summary);
}

void PackageProgress::update_item(uint64_t done, uint64_t total) { ::update_item(this, done, total); }
