// The removal order of packages: every package before the packages whose
// names it requires, so that nothing is erased while something still needs
// it. Used for the run's own packages and for the merged list of an
// uninstall description, whose packages are known only by their names and
// recorded requirements.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The order of a list of packages given by name and requirement names:
// `order` holds the list's indices in removal order, each name once (the
// first place a name has in the list counts; later ones are left out).
// `groups` splits `order` into consecutive runs: a run of one is a package
// on its own; a longer one holds packages whose requirements form a cycle
// (in list order), which can only be erased together. Among the packages
// that may go next, the one placed first in the list goes first, so the
// order is the same on every run and keeps the list's order where the
// requirements allow it. A cycle is logged.
struct RemovalOrder {
  std::vector<size_t> order;
  std::vector<size_t> groups;
};
RemovalOrder removal_order(const std::vector<std::u16string>& names,
                           const std::vector<std::vector<std::u16string>>& requirements);

// Puts the list into removal order (see above: each name once) and returns
// the sizes of its groups.
template <typename T, typename NameOf, typename RequirementsOf>
std::vector<size_t> order_for_removal(std::vector<T>& list, NameOf name_of, RequirementsOf requirements_of) {
  std::vector<std::u16string> names;
  std::vector<std::vector<std::u16string>> requirements;
  names.reserve(list.size());
  requirements.reserve(list.size());
  for (const T& item : list) {
    names.push_back(name_of(item));
    requirements.push_back(requirements_of(item));
  }
  RemovalOrder order = removal_order(names, requirements);
  std::vector<T> ordered;
  ordered.reserve(order.order.size());
  for (size_t index : order.order) ordered.push_back(std::move(list[index]));
  list = std::move(ordered);
  return std::move(order.groups);
}
