// The removal order of packages: every package before the packages whose
// names it requires, so that nothing is erased while something still needs
// it. Used for the run's own packages and for the merged list of an
// uninstall description, whose packages are known only by their names and
// recorded requirements.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

// Walks the list with a cursor; a package that requires one placed before it
// trades places with it, and the walk goes on after the new place. Names map
// to their last place in the list. n * n steps bound the work, since
// requirements may form a cycle.
template <typename T, typename NameOf, typename RequirementsOf>
void order_for_removal(std::vector<T>& list, NameOf name_of, RequirementsOf requirements_of) {
  std::map<std::u16string, size_t> position;
  for (size_t i = 0; i < list.size(); ++i) position[name_of(list[i])] = i;
  const size_t n = list.size();
  if (n == 0) return;
  size_t cursor = 0;
  for (size_t step = 1;; ++step) {
    size_t next = cursor + 1;
    const std::u16string name = name_of(list[cursor]);
    for (const std::u16string& required : requirements_of(list[cursor])) {
      auto it = position.find(required);
      if (it == position.end() || it->second >= cursor) continue;
      size_t q = it->second;
      std::swap(list[q], list[cursor]);
      position[name] = q;
      position[name_of(list[cursor])] = cursor;
      next = q + 1;
      break;
    }
    if (next >= n || step > n * n) break;
    cursor = next;
  }
}
