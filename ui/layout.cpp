#include "ui/layout.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "payload/helper_library.h"
#include "resources/catalogue.h"
#include "ui/screen.h"

namespace {

// How often a running form looks at the terminal's size. newt swallows the
// resize key it makes of SIGWINCH, so the size is polled instead.
constexpr int kSizePollMs = 250;

// The top row newtCenteredWindow gives a window `height` rows high.
int centred_top(int rows, int height) {
  int top = (rows - height) / 2;
  if ((rows % 2) && (top % 2)) top--;
  return top;
}

}  // namespace

bool smaller_than_supported(ScreenSize screen) {
  return screen.columns < kSmallestScreen.columns || screen.rows < kSmallestScreen.rows;
}

Room room_on(ScreenSize screen) {
  // A window of width w and height h (inside its border) sits at (left,
  // top); the border takes the rows top - 1 and top + h and the columns
  // left - 1 and left + w, the shadow the row top + h + 1 and the column
  // left + w + 1. newtGridWrappedWindow keeps one column and one row free
  // around the grid.
  int height = screen.rows;
  for (; height > 2; --height) {
    int top = centred_top(screen.rows, height);
    if (top - 1 >= 1 && top + height + 1 <= screen.rows - 2) break;
  }
  int width = screen.columns;
  for (; width > 2; --width) {
    int left = (screen.columns - width) / 2;
    if (left - 1 >= 0 && left + width + 1 <= screen.columns - 1) break;
  }
  return Room{std::max(width - 2, 1), std::max(height - 2, 1)};
}

ScreenSize screen_size() {
  ScreenSize size;
  newtGetScreenSize(&size.columns, &size.rows);
  return size;
}

ScreenSize terminal_size() {
  // As the screen library asks: standard output, then input, then error.
  for (int fd : {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO}) {
    struct winsize ws {};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) return ScreenSize{ws.ws_col, ws.ws_row};
  }
  return ScreenSize{};
}

Room window_room() { return room_on(screen_size()); }

int part_gap(const Room& room) { return room.rows >= 11 ? 1 : 0; }

bool full_buttons(const Room& room) { return room.rows >= 15; }

int button_rows(const Room& room) { return full_buttons(room) ? 4 : 1; }

newtComponent make_button(const Room& room, const char* label) {
  return full_buttons(room) ? newtButton(-1, -1, label) : newtCompactButton(-1, -1, label);
}

newtGrid button_row(const Room& room, const std::vector<const char*>& labels, std::vector<newtComponent>& buttons) {
  buttons.clear();
  newtGrid grid = newtCreateGrid(static_cast<int>(labels.size()), 1);
  for (size_t i = 0; i < labels.size(); ++i) {
    buttons.push_back(make_button(room, labels[i]));
    newtGridSetField(grid, static_cast<int>(i), 0, NEWT_GRID_COMPONENT, buttons.back(), i ? 1 : 0, 0, 0, 0, 0, 0);
  }
  return grid;
}

std::vector<int> share_rows(int budget, const std::vector<int>& needs) {
  std::vector<int> rows(needs.size(), 1);
  if (needs.empty()) return rows;
  std::vector<size_t> order(needs.size());
  std::iota(order.begin(), order.end(), 0);
  // The parts that want least first: what they leave goes to the others.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return needs[a] < needs[b]; });
  int left = budget;
  for (size_t k = 0; k < order.size(); ++k) {
    size_t parts = order.size() - k;
    int share = std::max(left / static_cast<int>(parts), 1);
    size_t i = order[k];
    if (needs[i] <= share) {
      rows[i] = std::max(needs[i], 1);
    } else {
      // This part and all after it want more than a share: even shares,
      // the earlier parts (in window order) first for the remainder.
      std::vector<size_t> rest(order.begin() + static_cast<std::ptrdiff_t>(k), order.end());
      std::sort(rest.begin(), rest.end());
      int each = std::max(left / static_cast<int>(rest.size()), 1);
      int extra = std::max(left - each * static_cast<int>(rest.size()), 0);
      for (size_t j : rest) {
        rows[j] = std::min(std::max(needs[j], 1), each + (extra > 0 ? 1 : 0));
        if (extra > 0) --extra;
      }
      break;
    }
    left -= rows[i];
  }
  return rows;
}

int reflowed_lines(const char* text, int width, int flex) {
  int got_width = 0;
  int got_height = 0;
  char* reflowed = newtReflowText(const_cast<char*>(text != nullptr ? text : ""), std::max(width, 1), flex, flex,
                                  &got_width, &got_height);
  std::free(reflowed);
  return std::max(got_height, 1);
}

newtComponent fitted_text_box(const char* text, int width, int flex, int max_lines) {
  const char* source = text != nullptr ? text : "";
  width = std::max(width, 1);
  max_lines = std::max(max_lines, 1);
  int got_width = 0;
  int got_height = 0;
  char* reflowed = newtReflowText(const_cast<char*>(source), width, flex, flex, &got_width, &got_height);
  int flags = NEWT_FLAG_WRAP;
  if (got_height > max_lines) {
    // newt adds two columns for the scroll bar to the box's width: the text
    // is reflowed that much narrower, so that the box keeps its width.
    std::free(reflowed);
    int narrower = std::max(width - 2, 1);
    reflowed = newtReflowText(const_cast<char*>(source), narrower, flex, flex, &got_width, &got_height);
    flags |= NEWT_FLAG_SCROLL;
  }
  int height = std::min(std::max(got_height, 1), max_lines);
  newtComponent box = newtTextbox(-1, -1, std::max(got_width, 1), height, flags);
  newtTextboxSetText(box, reflowed != nullptr ? reflowed : "");
  std::free(reflowed);
  return box;
}

CentredWindow::CentredWindow(newtGrid grid, const char* title) : title_given_(title != nullptr) {
  if (title != nullptr) title_ = title;
  int grid_width = 0;
  int grid_height = 0;
  newtGridGetSize(grid, &grid_width, &grid_height);
  // As newtGridWrappedWindow does it, with one margin column and row around
  // the grid and the grid centred under a title wider than it, but a title
  // never makes the window wider than the screen allows (newt shortens the
  // title to the window instead).
  int title_width = title != nullptr ? display_width(title, -1) : 0;
  int width = grid_width;
  if (width < title_width + 2) width = std::max(grid_width, std::min(title_width + 2, window_room().columns));
  width_ = width + 2;
  height_ = grid_height + 2;
  newtCenteredWindow(width_, height_, title);
  newtGridPlace(grid, 1 + (width - grid_width) / 2, 1);
  centred_for_ = terminal_size();
}

CentredWindow::~CentredWindow() { newtPopWindow(); }

bool CentredWindow::follow_terminal_size(newtComponent form) {
  // newt notes the signal of a new size and may already have told the
  // screen library, but it moves no window: the size the window was
  // centred for is what counts.
  ScreenSize now = terminal_size();
  if (now.columns == 0 || now == centred_for_) return false;
  centred_for_ = now;
  // The components stay where they are in the window: only the window
  // moves. What it covered is drawn again from scratch.
  newtPopWindow();
  resize_screen();
  redraw_root_screen();
  newtCenteredWindow(width_, height_, title_given_ ? title_.c_str() : nullptr);
  if (form != nullptr) newtDrawForm(form);
  newtRefresh();
  return true;
}

void CentredWindow::run(newtComponent form, newtExitStruct& how) {
  newtFormSetTimer(form, kSizePollMs);
  for (;;) {
    how = newtExitStruct{};
    newtFormRun(form, &how);
    if (how.reason != newtExitStruct::NEWT_EXIT_TIMER) break;
    (void)follow_terminal_size(form);  // the form is drawn again by the next run either way
  }
  newtFormSetTimer(form, 0);
}
