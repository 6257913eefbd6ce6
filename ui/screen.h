// Building blocks shared by the dialogs, the component page and the progress
// windows. Only called while the screen runs (ui_active); the newt handles
// are passed around as newtComponent / newtGrid.
#pragma once

#include <newt.h>

#include <string>

// Two full-size buttons at the right edge of whatever width the dialog gets.
// The labels stay owned here: newt copies them, but a caller may want them.
struct ButtonPair {
  newtGrid grid = nullptr;
  newtComponent first = nullptr;
  newtComponent second = nullptr;
  std::string first_label;
  std::string second_label;
};

// "Next >" / "Cancel", or with delete_labels the partition question's
// "Delete" / "Do not delete" labels with every "&" taken out. Full-size
// buttons, or compact ones where the screen is small (ui/layout.h).
// `compact`: the small one-row buttons whatever the room (a question whose
// text would not fit above the full-size ones).
ButtonPair button_pair(bool delete_labels, bool compact = false);

// A text box holding `text` reflowed to 60 columns (flex 5, 5), narrower
// where the screen is: as high as the reflowed text, or `max_lines` high
// (fewer where the screen has not the rows) and scrolling when it is longer.
newtComponent reflowed_box(const char* text, int max_lines);

// Draws the root title and the help line again, after the screen library
// learned a new terminal size.
void redraw_root_screen();

// A caption with its percentage text at the right and a bar of bar_width
// under it; the text starts as "  0%".
struct ProgressRow {
  newtGrid grid = nullptr;
  newtComponent scale = nullptr;
  newtComponent percent = nullptr;
};
ProgressRow progress_row(const char* caption, int caption_width, int bar_width);

// Screen forms of the reports of base/reports.h.
void screen_error(const char* text);
void screen_status(int width, int height, const char* text);
void screen_close_status();
void screen_transaction_report(const char* text);

