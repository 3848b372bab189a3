// Core numbers by the definition, as the k-core tests' reference: for k = 1, 2, ... delete the
// vertices with fewer than k neighbours left until none is; a vertex survives round k exactly
// when its core number is at least k. Degrees are counted from neighbour sets: a self-loop
// once, and on a directed graph in- plus out-degree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "brivanta/graph/dynamic_graph.hpp"

namespace brivanta::test_support {

template <typename G>
std::vector<std::uint32_t> reference_cores(const G& g) {
  const auto n = static_cast<VertexId>(g.vertex_count());
  std::vector<std::multiset<VertexId>> adj(n);
  for (VertexId x = 0; x < n; ++x) {
    for (const VertexId y : g.neighbors(x)) {
      adj[x].insert(y);
      if (g.directed() && y != x) adj[y].insert(x);
    }
  }
  std::vector<std::uint32_t> core(n, 0);
  std::vector<bool> alive(n, true);
  for (std::uint32_t k = 1;; ++k) {
    for (bool removed = true; removed;) {
      removed = false;
      for (VertexId x = 0; x < n; ++x) {
        if (!alive[x]) continue;
        const auto degree = std::count_if(adj[x].begin(), adj[x].end(),
                                          [&](VertexId y) { return alive[y]; });
        if (static_cast<std::uint32_t>(degree) < k) {
          alive[x] = false;
          removed = true;
        }
      }
    }
    if (std::none_of(alive.begin(), alive.end(), [](bool a) { return a; })) return core;
    for (VertexId x = 0; x < n; ++x) {
      if (alive[x]) core[x] = k;
    }
  }
}

}  // namespace brivanta::test_support
