// A batch of random churn over a graph's first n vertices, for tests that need pending changes
// of both kinds: each event removes one of a random vertex's present out-edges (half the time,
// when it has one) or adds an edge to a random head.
#pragma once

#include <random>
#include <vector>

#include "brivanta/graph/dynamic_graph.hpp"

namespace brivanta::test_support {

inline UpdateBatch churn_batch(const DynamicGraph& g, std::mt19937_64& rng, VertexId n, int events) {
  UpdateBatch b;
  for (int i = 0; i < events; ++i) {
    const VertexId u = rng() % n;
    const std::vector<VertexId> out = g.neighbors(u);
    if (rng() % 2 == 0 && !out.empty()) {
      b.remove(u, out[rng() % out.size()]);
    } else {
      b.add(u, rng() % n);
    }
  }
  return b;
}

}  // namespace brivanta::test_support
