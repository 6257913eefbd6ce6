#include "linux_install/model/removal_order.h"

#include <algorithm>
#include <functional>
#include <map>
#include <queue>

#include "common/ustring.h"
#include "base/setup_log.h"

namespace {

// The strongly connected components of the requirement graph (Tarjan's
// algorithm without recursion: an uninstall description may list any
// number of packages). component[i] numbers the component of node i.
std::vector<size_t> components(const std::vector<std::vector<size_t>>& edges, size_t& count) {
  const size_t n = edges.size();
  constexpr size_t kUnseen = static_cast<size_t>(-1);
  std::vector<size_t> index(n, kUnseen), low(n, 0), component(n, kUnseen);
  std::vector<bool> on_stack(n, false);
  std::vector<size_t> stack;
  struct Frame {
    size_t node;
    size_t next_edge;
  };
  std::vector<Frame> frames;
  size_t counter = 0;
  count = 0;
  for (size_t root = 0; root < n; ++root) {
    if (index[root] != kUnseen) continue;
    frames.push_back({root, 0});
    index[root] = low[root] = counter++;
    stack.push_back(root);
    on_stack[root] = true;
    while (!frames.empty()) {
      Frame& frame = frames.back();
      size_t v = frame.node;
      if (frame.next_edge < edges[v].size()) {
        size_t w = edges[v][frame.next_edge++];
        if (index[w] == kUnseen) {
          index[w] = low[w] = counter++;
          stack.push_back(w);
          on_stack[w] = true;
          frames.push_back({w, 0});
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      if (low[v] == index[v]) {
        size_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = false;
          component[w] = count;
        } while (w != v);
        ++count;
      }
      frames.pop_back();
      if (!frames.empty()) {
        size_t parent = frames.back().node;
        low[parent] = std::min(low[parent], low[v]);
      }
    }
  }
  return component;
}

}  // namespace

RemovalOrder removal_order(const std::vector<std::u16string>& names,
                           const std::vector<std::vector<std::u16string>>& requirements) {
  // Each name once, at its first place: a package listed twice (by two
  // selected sets, or by two installations) is erased once, and a later
  // duplicate can never put it before a package that requires it.
  std::map<std::u16string, size_t> node_of;
  std::vector<size_t> place;  // node -> index in the list
  for (size_t i = 0; i < names.size(); ++i)
    if (node_of.emplace(names[i], place.size()).second) place.push_back(i);
  const size_t n = place.size();

  // An edge from a package to every package of the list it requires.
  std::vector<std::vector<size_t>> edges(n);
  for (size_t v = 0; v < n; ++v) {
    for (const std::u16string& required : requirements[place[v]]) {
      auto found = node_of.find(required);
      if (found == node_of.end() || found->second == v) continue;
      if (std::find(edges[v].begin(), edges[v].end(), found->second) == edges[v].end())
        edges[v].push_back(found->second);
    }
  }

  size_t count = 0;
  std::vector<size_t> component = components(edges, count);
  std::vector<std::vector<size_t>> members(count);  // in list order
  for (size_t v = 0; v < n; ++v) members[component[v]].push_back(v);

  // Kahn's algorithm over the components: a component may go once every
  // component that requires something of it has gone.
  std::vector<size_t> waiting_for(count, 0);
  std::vector<std::vector<size_t>> requires_components(count);
  for (size_t v = 0; v < n; ++v) {
    for (size_t w : edges[v]) {
      size_t from = component[v], to = component[w];
      if (from == to) continue;
      std::vector<size_t>& targets = requires_components[from];
      if (std::find(targets.begin(), targets.end(), to) != targets.end()) continue;
      targets.push_back(to);
      ++waiting_for[to];
    }
  }
  // Ready components by the list place of their first member.
  using Ready = std::pair<size_t, size_t>;  // (first node, component)
  std::priority_queue<Ready, std::vector<Ready>, std::greater<Ready>> ready;
  for (size_t c = 0; c < count; ++c)
    if (waiting_for[c] == 0) ready.push({members[c].front(), c});

  RemovalOrder result;
  result.order.reserve(n);
  while (!ready.empty()) {
    size_t c = ready.top().second;
    ready.pop();
    for (size_t v : members[c]) result.order.push_back(place[v]);
    result.groups.push_back(members[c].size());
    if (members[c].size() > 1) {
      std::string list;
      for (size_t v : members[c]) list += (list.empty() ? "" : ", ") + Common::to_utf8(names[place[v]]);
      log_info("Packages %s require each other: they are removed together", list.c_str());
    }
    for (size_t to : requires_components[c])
      if (--waiting_for[to] == 0) ready.push({members[to].front(), to});
  }
  return result;
}
