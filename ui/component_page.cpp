#include "ui/component_page.h"

#include <newt.h>

#include <algorithm>
#include <memory>

#include "resources/catalogue.h"
#include "ui/dialogs.h"
#include "ui/layout.h"
#include "ui/screen.h"
#include "shims/char_width.h"

namespace {

constexpr int kVisibleRows = 5;

// Destroys the page's form on every way out of the page; made after the
// window, so that the form goes before the window.
struct FormOwner {
  newtComponent form;
  ~FormOwner() { newtFormDestroy(form); }
};

void show_win_message(const std::string& title, const char* button, const std::string& text) {
  // The text goes through "%s": a "%" in a description is shown as it is.
  newtWinMessage(const_cast<char*>(title.c_str()), const_cast<char*>(button), const_cast<char*>("%s"),
                 text.c_str());
}

}  // namespace

int checkbox_width(const std::vector<ComponentChoice>& choices) {
  size_t longest = 0;
  for (const ComponentChoice& choice : choices) longest = std::max(longest, choice.display.size());
  return static_cast<int>(std::min<size_t>(longest + 6, 78));
}

std::u16string fit_label(const std::u16string& text, int columns) {
  std::u16string label;
  int used = 0;
  for (size_t i = 0; i < text.size();) {
    uint32_t c = text[i];
    size_t units = 1;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      units = 2;
    }
    int width = std::max(char_width(c), 0);
    if (used + width > columns) break;
    label.append(text, i, units);
    used += width;
    i += units;
  }
  if (used < columns) label.append(static_cast<size_t>(columns - used), u' ');
  return label;
}

std::optional<std::vector<size_t>> run_component_choice(const std::vector<ComponentChoice>& choices) {
  std::vector<size_t> chosen;
  if (!screen_running()) {
    for (size_t i = 0; i < choices.size(); ++i) {
      if (choices[i].preselected) chosen.push_back(i);
    }
    if (chosen.empty()) return std::nullopt;
    return chosen;
  }

  // The list shows up to five boxes, fewer where the screen has not the
  // rows; the introduction takes what is left and scrolls beyond it.
  Room room = window_room();
  const int gap = part_gap(room);
  const int intro_width = std::min(58, room.columns);
  const int button_rows_taken = gap + button_rows(room) - (full_buttons(room) ? 1 : 0);
  const int budget = std::max(room.rows - gap - button_rows_taken, 2);
  const int visible = std::min(kVisibleRows, budget - 1);
  const char* intro_text = message_text(Msg::kComponentsIntro);
  const int intro_rows = std::min(reflowed_lines(intro_text, intro_width, 0), budget - visible);

  ButtonPair buttons = button_pair(false);
  newtComponent scroll_bar =
      newtVerticalScrollbar(-1, -1, visible, NEWT_COLORSET_CHECKBOX, NEWT_COLORSET_ACTCHECKBOX);
  newtComponent list = newtForm(scroll_bar, nullptr, 0);
  newtFormSetBackground(list, NEWT_COLORSET_CHECKBOX);
  newtFormSetHeight(list, visible);

  // newt has no way to widen a check box; a label of the full width less the
  // box's four columns gives it the same width. The scroll bar takes a
  // column beside the list.
  int label_columns = std::max(std::min(checkbox_width(choices), room.columns - 1) - 4, 1);
  // newt writes each box's state into its result byte; the bytes must stay
  // where they are while the page runs.
  auto results = std::make_unique<char[]>(choices.size() + 1);
  std::vector<newtComponent> boxes;
  for (size_t i = 0; i < choices.size(); ++i) {
    std::string label = terminal_text(fit_label(choices[i].display, label_columns));
    boxes.push_back(newtCheckbox(-1, static_cast<int>(i), label.c_str(), choices[i].preselected ? '*' : ' ',
                                 nullptr, &results[i]));
    newtFormAddComponent(list, boxes.back());
  }

  newtGrid stacked =
      newtGridHCloseStacked(NEWT_GRID_COMPONENT, list, NEWT_GRID_COMPONENT, scroll_bar, NEWT_GRID_EMPTY);
  newtGrid grid = newtCreateGrid(1, 3);
  newtComponent intro = fitted_text_box(intro_text, intro_width, 0, intro_rows);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, intro, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, stacked, 0, gap, 0, 0, 0, 0);
  newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, buttons.grid, 0, gap, 0, full_buttons(room) ? -1 : 0, 0,
                   NEWT_GRID_FLAG_GROWX);

  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtGridAddComponentsToForm(grid, form, 1);
  CentredWindow window(grid, message_text(Msg::kComponentsTitle));
  newtGridFree(grid, 1);
  FormOwner owner{form};
  newtFormAddHotKey(form, NEWT_KEY_F1);

  for (;;) {
    newtExitStruct how{};
    window.run(form, how);
    if (how.reason == newtExitStruct::NEWT_EXIT_HOTKEY) {
      // F1, and F12, which newt turns into a hot key of every form.
      newtComponent current = newtFormGetCurrent(list);
      auto found = std::find(boxes.begin(), boxes.end(), current);
      if (found != boxes.end()) {
        const ComponentChoice& choice = choices[static_cast<size_t>(found - boxes.begin())];
        show_win_message(terminal_text(choice.display), message_text(Msg::kOkButton),
                         terminal_text(choice.description));
      }
      continue;
    }
    // "Cancel", and a form that can no longer read its keys: nothing chosen.
    if (how.reason != newtExitStruct::NEWT_EXIT_COMPONENT || how.u.co != buttons.first) return std::nullopt;
    chosen.clear();
    for (size_t i = 0; i < choices.size(); ++i) {
      if (results[i] == '*') chosen.push_back(i);
    }
    if (!chosen.empty()) return chosen;
    show_win_message(message_text(Msg::kMessageTitle), message_text(Msg::kOkButton),
                     message_text(Msg::kNoComponentSelected));
  }
}
