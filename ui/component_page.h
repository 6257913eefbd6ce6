// The component selection page: one check box per choice, preselected as the
// caller says, F1 for a choice's description. The page knows nothing of the
// description model: its callers hand it what to show and take back the
// indexes chosen (linux_install/driver/component_sets.h does that for the
// session's package sets).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What the page shows of one set.
struct ComponentChoice {
  std::u16string display;
  std::u16string description;
  bool preselected = true;
};

// Check box width: the longest display text in 16-bit units plus 6, at most
// 78 columns.
int checkbox_width(const std::vector<ComponentChoice>& choices);
// A check box label that fills exactly `columns` screen columns: cut where the
// next character would not fit, padded with spaces.
std::u16string fit_label(const std::u16string& text, int columns);
// Runs the page over the choices: the indexes of the ticked boxes in list
// order (at least one), or nothing when the user cancelled. Without the
// screen the preselected choices stand (nothing when there are none).
std::optional<std::vector<size_t>> run_component_choice(const std::vector<ComponentChoice>& choices);
