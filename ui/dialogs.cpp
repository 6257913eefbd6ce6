#include "ui/dialogs.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/handles.h"
#include "base/reports.h"
#include "resources/catalogue.h"
#include "ui/layout.h"
#include "ui/screen.h"

namespace {

// A report text's blank lines vanish: a line end directly followed by another
// becomes a space, so of a run of line ends only the last is kept.
std::string fold_blank_lines(const char* text) {
  std::string folded(text != nullptr ? text : "");
  for (size_t i = 0; i + 1 < folded.size(); ++i) {
    if (folded[i] == '\n' && folded[i + 1] == '\n') folded[i] = ' ';
  }
  return folded;
}

// The component that ended a form; null for F12 (which newt reports as a
// hot key) and anything else. Every dialog counts F12 as its first button.
newtComponent ended_by(const newtExitStruct& how) {
  return how.reason == newtExitStruct::NEWT_EXIT_COMPONENT ? how.u.co : nullptr;
}

// Runs a form the dialog built around `grid` in a centred window titled
// `title` with the focus on `focus`, then takes the window down again.
// Returns the component that ended the form (null for F12).
newtComponent run_in_window(newtGrid grid, const char* title, newtComponent focus) {
  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtGridAddComponentsToForm(grid, form, 1);
  newtExitStruct how{};
  {
    CentredWindow window(grid, title);
    newtGridFree(grid, 1);
    if (focus != nullptr) newtFormSetCurrent(form, focus);
    window.run(form, how);
    newtFormDestroy(form);
  }
  return ended_by(how);
}

// Rows the button row of a question takes: its gap above, and with full
// buttons one row less below (the shadow sits on the window's margin).
int question_button_rows(const Room& room, bool compact = false) {
  if (compact) return part_gap(room) + 1;
  return part_gap(room) + button_rows(room) - (full_buttons(room) ? 1 : 0);
}

// The text and the button pair under it, as the questions lay them out.
newtGrid question_grid(newtComponent box, const ButtonPair& buttons, const Room& room, bool compact = false) {
  newtGrid grid = newtCreateGrid(1, 2);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  bool full = full_buttons(room) && !compact;
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, buttons.grid, 0, part_gap(room), 0, full ? -1 : 0, 0,
                   NEWT_GRID_FLAG_GROWX);
  return grid;
}

// How many lines `text` takes reflowed to `width` (as fitted_text_box
// reflows a question's text).
int reflowed_line_count(const char* text, int width) {
  int got_width = 0;
  int got_height = 0;
  char* reflowed = newtReflowText(const_cast<char*>(text != nullptr ? text : ""), std::max(width, 1), 0, 0,
                                  &got_width, &got_height);
  std::free(reflowed);
  return got_height;
}

// Width of a text reflowed with five columns of flex either way: 60, less
// where the room is narrower.
int flexible_text_width(const Room& room) { return std::max(std::min(60, room.columns - 5), 1); }

// The open status windows, innermost last: each close_status takes down the
// one opened last.
std::vector<newtComponent>& status_forms() {
  static std::vector<newtComponent> forms;
  return forms;
}

}  // namespace

newtComponent reflowed_box(const char* text, int max_lines) {
  // In a window that holds the box and a row of buttons.
  Room room = window_room();
  int room_lines = room.rows - 2 * part_gap(room) - button_rows(room);
  return fitted_text_box(text, flexible_text_width(room), 5, std::min(max_lines, room_lines));
}

ButtonPair button_pair(bool delete_labels, bool compact) {
  ButtonPair pair;
  if (delete_labels) {
    // The catalogue marks a mnemonic with "&" for other components; the
    // screen has no use for it. U+2382 stays where the terminal can show it.
    auto without_ampersand = [](Msg message) {
      std::u16string text = message_string(message);
      std::erase(text, u'&');
      return terminal_text(text);
    };
    pair.first_label = without_ampersand(Msg::kDeleteButton);
    pair.second_label = without_ampersand(Msg::kDoNotDeleteButton);
  } else {
    pair.first_label = message_text(Msg::kNextButton);
    pair.second_label = message_text(Msg::kCancelButton);
  }
  Room room = window_room();
  auto button = [&room, compact](const char* label) {
    return compact ? newtCompactButton(-1, -1, label) : make_button(room, label);
  };
  pair.first = button(pair.first_label.c_str());
  pair.second = button(pair.second_label.c_str());
  newtGrid inner = newtCreateGrid(2, 1);
  newtGridSetField(inner, 0, 0, NEWT_GRID_COMPONENT, pair.first, 0, 0, 0, 0, 0, 0);
  newtGridSetField(inner, 1, 0, NEWT_GRID_COMPONENT, pair.second, 2, 0, 0, 0, 0, 0);
  pair.grid = newtCreateGrid(2, 1);
  newtGridSetField(pair.grid, 0, 0, NEWT_GRID_COMPONENT, newtLabel(-1, -1, ""), 0, 0, 0, 0, NEWT_ANCHOR_RIGHT,
                   NEWT_GRID_FLAG_GROWX);
  newtGridSetField(pair.grid, 1, 0, NEWT_GRID_SUBGRID, inner, 0, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
  return pair;
}

int show_dialog(const char* title, const char* text, const char* note, void* component, void* subgrid,
                const char* first_label, const char* second_label, int second_is_default, void* form_handle) {
  if (!screen_running()) return second_is_default;
  newtComponent form = static_cast<newtComponent>(form_handle);
  bool own_form = form == nullptr;
  if (own_form) form = newtForm(nullptr, nullptr, 0);

  // The rows of the room: what the caller made (component or subgrid) and
  // the buttons are as they are; the text and the note share the rest and
  // scroll where they do not fit.
  Room room = window_room();
  const int gap = part_gap(room);
  const int width = flexible_text_width(room);
  int given_rows = 0;
  if (component != nullptr) {
    int w = 0, h = 0;
    newtComponentGetSize(static_cast<newtComponent>(component), &w, &h);
    given_rows = gap + h;
  } else if (subgrid != nullptr) {
    int w = 0, h = 0;
    newtGridGetSize(static_cast<newtGrid>(subgrid), &w, &h);
    given_rows = gap + h;
  }
  int budget = room.rows - given_rows - gap - button_rows(room) - (note != nullptr ? gap : 0);
  std::vector<int> needs;
  if (text != nullptr) needs.push_back(reflowed_lines(text, width, 5));
  if (note != nullptr) needs.push_back(reflowed_lines(note, width, 5));
  std::vector<int> rows = share_rows(budget, needs);

  newtGrid grid = newtCreateGrid(1, 4);
  size_t next = 0;
  if (text != nullptr) {
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, fitted_text_box(text, width, 5, rows[next++]), 0, 0, 0, 0,
                     NEWT_ANCHOR_LEFT, 0);
  }
  if (component != nullptr) {
    newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, static_cast<newtComponent>(component), 0, gap, 0, 0, 0, 0);
  } else if (subgrid != nullptr) {
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, static_cast<newtGrid>(subgrid), 0, gap, 0, 0, NEWT_ANCHOR_LEFT,
                     0);
  }
  if (note != nullptr) {
    newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, fitted_text_box(note, width, 5, rows[next++]), 0, gap, 0, 0,
                     NEWT_ANCHOR_LEFT, 0);
  }
  std::vector<const char*> labels{first_label != nullptr ? first_label : ""};
  if (second_label != nullptr) labels.push_back(second_label);
  std::vector<newtComponent> buttons;
  newtGrid bar = button_row(room, labels, buttons);
  newtComponent first = buttons[0];
  newtComponent second = buttons.size() > 1 ? buttons[1] : nullptr;
  newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, bar, 0, gap, 0, 0, 0, NEWT_GRID_FLAG_GROWX);

  newtExitStruct how{};
  {
    CentredWindow window(grid, title);
    newtGridAddComponentsToForm(grid, form, 1);
    newtGridFree(grid, 1);
    newtFormSetCurrent(form, second_is_default && second != nullptr ? second : first);
    window.run(form, how);
    if (own_form) newtFormDestroy(form);
  }
  // F12 ends the form with a hot key: that counts as the first button.
  return second != nullptr && ended_by(how) == second ? 1 : 0;
}

void show_message(const char* text, const char* label) {
  if (!screen_running()) {
    std::printf("%s\n", text);
    std::fflush(stdout);
    return;
  }
  show_dialog(message_text(Msg::kMessageTitle), nullptr, nullptr, reflowed_box(text, 6), nullptr, label, nullptr, 0,
              nullptr);
}

void* report_textbox(const char* text) {
  std::string folded = fold_blank_lines(text);
  if (!screen_running()) {
    std::fwrite(folded.data(), 1, folded.size(), stdout);
    std::fflush(stdout);
    return nullptr;
  }
  // The dependency-conflict dialog shows it between a text and a note, each
  // of which keeps at least a line.
  Room room = window_room();
  int room_lines = room.rows - 3 * part_gap(room) - button_rows(room) - 2;
  return fitted_text_box(folded.c_str(), flexible_text_width(room), 5, std::min(6, room_lines));
}

int ask_question(const char* title, const char* text, int first_is_default, int delete_labels) {
  if (!screen_running()) return 1;
  Room room = window_room();
  const int width = std::min(58, room.columns);
  // A text that does not fit above the full-size buttons but does above the
  // small ones is shown whole with those; one longer still scrolls.
  const int lines = reflowed_line_count(text, width);
  const bool compact = full_buttons(room) && lines > room.rows - question_button_rows(room) &&
                       lines <= room.rows - question_button_rows(room, true);
  newtComponent box = fitted_text_box(text, width, 0, room.rows - question_button_rows(room, compact));
  ButtonPair buttons = button_pair(delete_labels != 0, compact);
  newtComponent ended = run_in_window(question_grid(box, buttons, room, compact), title,
                                      first_is_default == 1 ? buttons.first : buttons.second);
  return ended == buttons.second ? 0 : 1;
}

int ask_licence(const char* title, const char* text) {
  if (!screen_running()) return 1;
  // 58 columns (and the scroll bar's two) by 15 rows, less where the screen
  // has not the room.
  Room room = window_room();
  int height = std::max(std::min(15, room.rows - question_button_rows(room)), 1);
  int width = std::max(std::min(58, room.columns - 2), 1);
  newtComponent box = newtTextbox(-1, -1, width, height, NEWT_FLAG_WRAP | NEWT_FLAG_SCROLL);
  newtTextboxSetText(box, text);
  ButtonPair buttons = button_pair(false);
  newtComponent ended = run_in_window(question_grid(box, buttons, room), title, buttons.second);
  return ended == buttons.first ? 1 : 0;
}

int ask_replace_previous() {
  // Unattended runs stop before asking; without the screen the preselected
  // answer (box ticked, "Next >") stands.
  if (!screen_running()) return 1;
  char ticked = '*';
  newtComponent check = newtCheckbox(-1, -1, "", '*', nullptr, &ticked);
  // The explanation beside the box and the message above share the rows
  // that the buttons and the (empty) note leave.
  Room room = window_room();
  const int gap = part_gap(room);
  int check_width = 0, check_height = 0;
  newtComponentGetSize(check, &check_width, &check_height);
  const int beside = std::max(std::min(60, room.columns - check_width), 1);
  const int above = std::max(std::min(60, room.columns - 5), 1);
  // Rows: the subgrid's gap and its own gap above the box, the note's gap
  // and line, the buttons' gap and buttons.
  int budget = room.rows - 2 * gap - (gap + 1) - (gap + button_rows(room));
  std::vector<int> rows = share_rows(budget, {reflowed_lines(message_text(Msg::kPreviousVersionFound), above, 5),
                                              reflowed_lines(message_text(Msg::kReplacePreviousChoice), beside, 0)});
  newtComponent explanation = fitted_text_box(message_text(Msg::kReplacePreviousChoice), beside, 0, rows[1]);
  newtGrid grid = newtCreateGrid(2, 1);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, check, 0, gap, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 1, 0, NEWT_GRID_COMPONENT, explanation, 0, gap, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtComponent form = newtForm(nullptr, nullptr, 0);
  int cancelled = show_dialog(message_text(Msg::kMessageTitle), message_text(Msg::kPreviousVersionFound), "", nullptr,
                              grid, message_text(Msg::kNextButton), message_text(Msg::kCancelButton), 0, form);
  newtFormDestroy(form);
  return ticked == '*' && !cancelled ? 1 : 0;
}

std::string summary_text(const SummaryProblems& problems) {
  // The failed steps stand between the heading and the pointer to the
  // instructions; the warnings follow, each after a line end.
  std::string text;
  if (problems.failed_steps.empty()) {
    text = message_text(Msg::kSummarySuccess);
  } else {
    text = message_text(Msg::kSummaryProblems);
    for (Msg message : problems.failed_steps) text += message_text(message);
    text += message_text(Msg::kSummaryInstructions);
  }
  for (Msg message : problems.warnings) {
    text += '\n';
    text += message_text(message);
  }
  // The summary is made in a 4096-byte buffer.
  if (text.size() > 4095) text.resize(4095);
  return text;
}

void show_summary(const SummaryProblems& problems) {
  std::string text = summary_text(problems);
  if (!screen_running()) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    return;
  }
  Room room = window_room();
  const char* label = message_text(Msg::kExitButton);
  newtComponent exit_button = make_button(room, label);
  int button_width = 0, button_height = 0;
  newtComponentGetSize(exit_button, &button_width, &button_height);
  newtGrid button_grid = newtCreateGrid(2, 1);
  int indent = std::max(std::min(48 - static_cast<int>(std::strlen(label)), room.columns - button_width), 0);
  newtGridSetField(button_grid, 0, 0, NEWT_GRID_COMPONENT, exit_button, indent, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
  newtComponent box = fitted_text_box(text.c_str(), std::min(58, room.columns), 0, room.rows - question_button_rows(room));
  newtGrid grid = newtCreateGrid(1, 2);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, button_grid, 0, part_gap(room), 0, full_buttons(room) ? -1 : 0, 0,
                   NEWT_GRID_FLAG_GROWX);
  run_in_window(grid, message_text(Msg::kSummaryTitle), exit_button);
}

int ask_dependency_conflict(const std::string& problems, bool no_deps) {
  // The problem set comes printed; it is read back the way the package
  // tool's report is (leading blanks and tabs dropped, blank lines folded).
  std::string text;
  if (!problems.empty()) {
    Common::unique_file stream(fmemopen(const_cast<char*>(problems.data()), problems.size(), "r"));
    if (stream != nullptr) text = read_report_text(stream.get());
  }
  void* box = report_textbox(text.c_str());
  if (!screen_running()) return no_deps ? 0 : 1;
  return show_dialog(message_text(Msg::kDependencyConflictTitle), message_text(Msg::kDependencyConflictIntro),
                     message_text(Msg::kContinueQuestion), box, nullptr, message_text(Msg::kYesButton),
                     message_text(Msg::kNoButton), 0, nullptr);
}

// Screen forms of the reports.

void screen_error(const char* text) {
  show_dialog(message_text(Msg::kErrorTitle), text, nullptr, nullptr, nullptr, message_text(Msg::kExitButton), nullptr,
              0, nullptr);
}

void screen_transaction_report(const char* text) {
  newtComponent box = reflowed_box(fold_blank_lines(text).c_str(), 6);
  show_dialog(message_text(Msg::kErrorTitle), nullptr, nullptr, box, nullptr, message_text(Msg::kExitButton), nullptr,
              0, nullptr);
}

void screen_status(int width, int height, const char* text) {
  // Never wider or higher than a window may be on this screen.
  Room room = window_room();
  width = std::min(width, room.columns + 2);
  height = std::min(height, room.rows + 2);
  newtCenteredWindow(width, height, nullptr);
  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtComponent box = newtTextbox(1, 1, std::max(width - 2, 1), std::max(height - 2, 1), NEWT_FLAG_WRAP);
  newtTextboxSetText(box, text);
  newtFormAddComponent(form, box);
  newtDrawForm(form);
  newtRefresh();
  status_forms().push_back(form);
}

void screen_close_status() {
  if (status_forms().empty()) return;
  newtFormDestroy(status_forms().back());
  status_forms().pop_back();
  newtPopWindow();
}
