/*
 * Builds the choice list from each package set's display name, description and preselection, in
 * set order, so each returned index points back into sets_. After the dialog, the chosen sets are
 * added to the transaction.
 */
#include "linux_install/driver/component_sets.h"

#include <vector>

#include "linux_install/model/install_transaction.h"
#include "linux_install/model/installer_session.h"
#include "linux_install/model/package_set.h"
#include "ui/component_page.h"

ComponentPage::ComponentPage(InstallerSession& session)
    : ComponentPage(*session.sets, *session.transaction) {}

ComponentPage::ComponentPage(PackageSetList& sets, InstallTransaction& transaction)
    : sets_(sets), transaction_(transaction) {}

int ComponentPage::run() {
  std::vector<ComponentChoice> choices;
  for (size_t i = 0; i < sets_.size(); ++i) {
    const PackageSet& set = sets_[i];
    choices.push_back({set.display, set.description, set.preselected()});
  }
  std::optional<std::vector<size_t>> chosen = run_component_choice(choices);
  // A cancelled dialog adds nothing to the transaction.
  if (!chosen) return 1;
  // Sets are added in the order the dialog returns their indexes.
  for (size_t i : *chosen) transaction_.add_set(sets_[i]);
  return 0;
}
