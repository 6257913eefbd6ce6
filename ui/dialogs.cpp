#include "ui/dialogs.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/handles.h"
#include "linux_install/base/reports.h"
#include "linux_install/base/setup_state.h"
#include "resources/catalogue.h"
#include "ui/screen.h"

namespace {

bool screen_running() { return setup_state().ui_active != 0; }

// Reflows `text` to `width` columns; the caller frees the result.
struct Reflowed {
  char* text = nullptr;
  int width = 0;
  int height = 0;
  Reflowed(const char* source, int columns, int flex_down, int flex_up) {
    text = newtReflowText(const_cast<char*>(source), columns, flex_down, flex_up, &width, &height);
  }
  ~Reflowed() { std::free(text); }
  Reflowed(const Reflowed&) = delete;
  Reflowed& operator=(const Reflowed&) = delete;
};

// A report text's blank lines vanish: a line end directly followed by another
// becomes a space, so of a run of line ends only the last is kept.
std::string fold_blank_lines(const char* text) {
  std::string folded(text != nullptr ? text : "");
  for (size_t i = 0; i + 1 < folded.size(); ++i) {
    if (folded[i] == '\n' && folded[i + 1] == '\n') folded[i] = ' ';
  }
  return folded;
}

// Runs a form the dialog built around `grid` in a centred window titled
// `title` with the focus on `focus`, then takes the window down again.
// Returns the component that ended the form (the form itself for F12).
newtComponent run_in_window(newtGrid grid, const char* title, newtComponent focus) {
  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtGridAddComponentsToForm(grid, form, 1);
  newtGridWrappedWindow(grid, const_cast<char*>(title));
  newtGridFree(grid, 1);
  if (focus != nullptr) newtFormSetCurrent(form, focus);
  newtComponent ended = newtRunForm(form);
  newtFormDestroy(form);
  newtPopWindow();
  return ended;
}

// The text and the button pair under it, as the questions lay them out.
newtGrid question_grid(newtComponent box, const ButtonPair& buttons) {
  newtGrid grid = newtCreateGrid(1, 2);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, buttons.grid, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
  return grid;
}

// The open status windows, innermost last: each close_status takes down the
// one opened last.
std::vector<newtComponent>& status_forms() {
  static std::vector<newtComponent> forms;
  return forms;
}

}  // namespace

newtComponent reflowed_box(const char* text, int max_lines) {
  Reflowed reflowed(text != nullptr ? text : "", 60, 5, 5);
  int height = std::max(reflowed.height, 1);
  int flags = NEWT_FLAG_WRAP;
  if (height > max_lines) {
    height = max_lines;
    flags |= NEWT_FLAG_SCROLL;
  }
  newtComponent box = newtTextbox(-1, -1, reflowed.width, height, flags);
  newtTextboxSetText(box, reflowed.text != nullptr ? reflowed.text : "");
  return box;
}

ButtonPair button_pair(bool delete_labels) {
  ButtonPair pair;
  if (delete_labels) {
    // The catalogue marks a mnemonic with "&" for other components; the
    // screen has no use for it, but U+2382 stays.
    auto without_ampersand = [](int message) {
      std::u16string text = message_string(message);
      std::erase(text, u'&');
      return terminal_text(text);
    };
    pair.first_label = without_ampersand(3319);
    pair.second_label = without_ampersand(3318);
  } else {
    pair.first_label = message_text(380);
    pair.second_label = message_text(339);
  }
  pair.first = newtButton(0, 0, pair.first_label.c_str());
  pair.second = newtButton(0, 0, pair.second_label.c_str());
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

  newtGrid grid = newtCreateGrid(1, 4);
  if (text != nullptr) {
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, reflowed_box(text, INT_MAX), 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  }
  if (component != nullptr) {
    newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, static_cast<newtComponent>(component), 0, 1, 0, 0, 0, 0);
  } else if (subgrid != nullptr) {
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, static_cast<newtGrid>(subgrid), 0, 1, 0, 0, NEWT_ANCHOR_LEFT,
                     0);
  }
  if (note != nullptr) {
    newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, reflowed_box(note, INT_MAX), 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
  }
  newtComponent first = nullptr;
  newtComponent second = nullptr;
  newtGrid bar = second_label != nullptr
                     ? newtButtonBar(const_cast<char*>(first_label), &first, const_cast<char*>(second_label),
                                     &second, nullptr)
                     : newtButtonBar(const_cast<char*>(first_label), &first, nullptr);
  newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, bar, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);

  newtGridWrappedWindow(grid, const_cast<char*>(title));
  newtGridAddComponentsToForm(grid, form, 1);
  newtGridFree(grid, 1);

  newtFormSetCurrent(form, second_is_default && second != nullptr ? second : first);
  newtComponent ended = newtRunForm(form);
  if (own_form) newtFormDestroy(form);
  newtPopWindow();
  // F12 ends the form with the form itself: that counts as the first button.
  return second != nullptr && ended == second ? 1 : 0;
}

void show_message(const char* text, const char* label) {
  if (!screen_running()) {
    std::printf("%s\n", text);
    std::fflush(stdout);
    return;
  }
  show_dialog(message_text(2147), nullptr, nullptr, reflowed_box(text, 6), nullptr, label, nullptr, 0, nullptr);
}

void* report_textbox(const char* text) {
  std::string folded = fold_blank_lines(text);
  if (!screen_running()) {
    std::fwrite(folded.data(), 1, folded.size(), stdout);
    std::fflush(stdout);
    return nullptr;
  }
  return reflowed_box(folded.c_str(), 6);
}

int ask_question(const char* title, const char* text, int first_is_default, int delete_labels) {
  if (!screen_running()) return 1;
  newtComponent box = newtTextboxReflowed(-1, -1, const_cast<char*>(text), 58, 0, 0, 0);
  ButtonPair buttons = button_pair(delete_labels != 0);
  newtComponent ended =
      run_in_window(question_grid(box, buttons), title, first_is_default == 1 ? buttons.first : buttons.second);
  return ended == buttons.second ? 0 : 1;
}

int ask_licence(const char* title, const char* text) {
  if (!screen_running()) return 1;
  newtComponent box = newtTextbox(-1, -1, 58, 15, NEWT_FLAG_WRAP | NEWT_FLAG_SCROLL);
  newtTextboxSetText(box, text);
  ButtonPair buttons = button_pair(false);
  newtComponent ended = run_in_window(question_grid(box, buttons), title, buttons.second);
  return ended == buttons.first ? 1 : 0;
}

int ask_replace_previous() {
  // Unattended runs stop before asking; without the screen the preselected
  // answer (box ticked, "Next >") stands.
  if (!screen_running()) return 1;
  char ticked = '*';
  newtComponent check = newtCheckbox(-1, -1, "", '*', nullptr, &ticked);
  newtComponent explanation = newtTextboxReflowed(-1, -1, const_cast<char*>(message_text(1188)), 60, 0, 0, 0);
  newtGrid grid = newtCreateGrid(2, 1);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, check, 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 1, 0, NEWT_GRID_COMPONENT, explanation, 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtComponent form = newtForm(nullptr, nullptr, 0);
  int cancelled = show_dialog(message_text(2147), message_text(1184), "", nullptr, grid, message_text(380),
                              message_text(339), 0, form);
  newtFormDestroy(form);
  return ticked == '*' && !cancelled ? 1 : 0;
}

std::string summary_text() {
  const SetupState& state = setup_state();
  int result = state.install_result;
  std::string text;
  if (result == 7) {
    text = message_text(1658);
  } else {
    text = message_text(1664);
    if (!(result & 1)) text += message_text(1662);
    if (!(result & 2)) text += message_text(1665);
    if (!(result & 4)) text += message_text(1666);
    text += message_text(1663);
  }
  if ((result & 1) && state.firewall_detected) {
    text += '\n';
    text += message_text(1659);
  }
  if (result & state.mms_restart_failed) {
    text += '\n';
    text += message_text(1660);
  }
  // The summary is made in a 4096-byte buffer.
  if (text.size() > 4095) text.resize(4095);
  return text;
}

void show_summary() {
  std::string text = summary_text();
  if (!screen_running()) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    return;
  }
  const char* label = message_text(363);
  newtComponent exit_button = newtButton(-1, -1, label);
  newtGrid button_grid = newtCreateGrid(2, 1);
  int indent = std::max(48 - static_cast<int>(std::strlen(label)), 0);
  newtGridSetField(button_grid, 0, 0, NEWT_GRID_COMPONENT, exit_button, indent, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
  newtComponent box = newtTextboxReflowed(-1, -1, text.data(), 58, 0, 0, 0);
  newtGrid grid = newtCreateGrid(1, 2);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, button_grid, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
  run_in_window(grid, message_text(1858), exit_button);
}

int ask_dependency_conflict(const std::string& problems) {
  // The problem set comes printed; it is read back the way the package
  // tool's report is (leading blanks and tabs dropped, blank lines folded).
  std::string text;
  if (!problems.empty()) {
    Common::unique_file stream(fmemopen(const_cast<char*>(problems.data()), problems.size(), "r"));
    if (stream != nullptr) text = read_report_text(stream.get());
  }
  void* box = report_textbox(text.c_str());
  if (!screen_running()) return setup_state().no_deps ? 0 : 1;
  return show_dialog(message_text(678), message_text(681), message_text(3476), box, nullptr, message_text(419),
                     message_text(381), 0, nullptr);
}

// Screen forms of the reports.

void screen_error(const char* text) {
  show_dialog(message_text(2143), text, nullptr, nullptr, nullptr, message_text(363), nullptr, 0, nullptr);
}

void screen_transaction_report(const char* text) {
  newtComponent box = reflowed_box(fold_blank_lines(text).c_str(), 6);
  show_dialog(message_text(2143), nullptr, nullptr, box, nullptr, message_text(363), nullptr, 0, nullptr);
}

void screen_status(int width, int height, const char* text) {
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
