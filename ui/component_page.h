// The component selection page: one check box per package set, preselected
// by the set's level, F1 for a set's description. The chosen sets go into
// the session's transaction in list order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct InstallerSession;
class PackageSetList;
class InstallTransaction;

class ComponentPage {
 public:
  explicit ComponentPage(InstallerSession& session);
  ComponentPage(PackageSetList& sets, InstallTransaction& transaction);

  // 0: sets chosen and added to the transaction; 1: the user cancelled.
  int run();

 private:
  PackageSetList& sets_;
  InstallTransaction& transaction_;
};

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
// Runs the page over the choices. On 0, `chosen` holds the indexes of the
// ticked boxes in list order (at least one); 1 means cancelled. Without the
// screen the preselected choices stand (1 when there are none).
int run_component_choice(const std::vector<ComponentChoice>& choices, std::vector<size_t>& chosen);
