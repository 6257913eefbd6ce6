// How much of the screen a window may take, and the building blocks that are
// made to fit into it: windows that stay centred when the terminal changes
// its size, buttons, rows of buttons and text boxes that scroll when the
// room runs out. Internal to the screen layer; the drawing functions are
// only called while the screen runs.
#pragma once

#include <newt.h>

#include <string>
#include <vector>

struct ScreenSize {
  int columns = 0;
  int rows = 0;
  bool operator==(const ScreenSize&) const = default;
};

// The grid a centred window can hold.
struct Room {
  int columns = 0;
  int rows = 0;
};

// The smallest screen every window of the setup fits on whole. Below it an
// interactive run stops before its first window (screen_start).
inline constexpr ScreenSize kSmallestScreen{40, 15};
bool smaller_than_supported(ScreenSize screen);

// The largest grid that newtGridWrappedWindow centres on a screen of this
// size with the window's border and shadow clear of the root title (row 0)
// and of the help line (the last row), and inside the screen.
Room room_on(ScreenSize screen);
// The size the screen library works with.
ScreenSize screen_size();
// The terminal's size now (it may have changed since the screen library
// last asked); {0, 0} when no terminal says.
ScreenSize terminal_size();
Room window_room();

// Layout for the room: a gap of one row between a window's parts and
// full-size buttons (four rows with their shadow) where there is room for
// them; on small screens no gaps and compact buttons (one row).
int part_gap(const Room& room);
bool full_buttons(const Room& room);
int button_rows(const Room& room);

newtComponent make_button(const Room& room, const char* label);
// Buttons side by side, one column apart (newt's button bar with buttons
// that fit the room).
newtGrid button_row(const Room& room, const std::vector<const char*>& labels, std::vector<newtComponent>& buttons);

// Rows for parts that want needs[i] rows out of `budget`: every part gets at
// least one; parts that want less than an even share get all they want, the
// others share the rest evenly (the first ones get a row more where it does
// not divide).
std::vector<int> share_rows(int budget, const std::vector<int>& needs);

// Lines of `text` reflowed to `width` columns (flex columns narrower and
// wider allowed).
int reflowed_lines(const char* text, int width, int flex);
// A text box holding `text` reflowed to `width` (flex as above): as high as
// the text, or `max_lines` high and scrolling when the text is longer.
newtComponent fitted_text_box(const char* text, int width, int flex, int max_lines);

// A centred window around a grid, taken down when the object goes. While a
// form runs in it, the window is centred again when the terminal changes
// its size (newt places windows once; the components keep their places in
// the window, so the window is opened again at the new centre and drawn).
class CentredWindow {
 public:
  // newtGridWrappedWindow(grid, title); the grid is placed in the window.
  CentredWindow(newtGrid grid, const char* title);
  ~CentredWindow();
  CentredWindow(const CentredWindow&) = delete;
  CentredWindow& operator=(const CentredWindow&) = delete;

  // newtFormRun until the form ends for another reason than the size check.
  void run(newtComponent form, newtExitStruct& how);
  // Re-centres now if the terminal's size changed; true when it did. For
  // windows that show progress without running a form.
  bool follow_terminal_size(newtComponent form);

 private:
  int width_ = 0;
  int height_ = 0;
  ScreenSize centred_for_;
  std::string title_;
  bool title_given_ = false;
};
