// StoreLayers: read-only access to how a DynamicGraph keeps its lists, for tests and
// diagnostics that check the layers themselves (which chunk holds what, how many entries are
// pending, whether compaction ran). Analytics never need it: they read the graph through its
// concepts and its list passes, which stay the same whatever the layout.
#pragma once

#include <cstdint>
#include <span>

#include "brivanta/graph/chunked_csr.hpp"
#include "brivanta/graph/delta_log.hpp"
#include "brivanta/graph/dynamic_graph.hpp"
#include "brivanta/graph/override_map.hpp"

namespace brivanta {

class StoreLayers {
 public:
  explicit StoreLayers(const DynamicGraph& graph) : graph_(graph) {}

  // The layers of one side as stored: an undirected graph keeps only its out-side, and its
  // in-side's layers stay empty.
  const ChunkedCsr& base(Direction d) const { return graph_.side(d).base; }
  const OverrideMap& overrides(Direction d) const { return graph_.side(d).overrides; }
  const DeltaLog& delta(Direction d) const { return graph_.side(d).delta; }
  // Pending entries that the compaction ledger counts for a chunk of the base index.
  std::uint64_t chunk_pending(Direction d, std::size_t chunk) const {
    return graph_.side(d).ledger.pending(chunk);
  }

  // The ids in all frozen lists of the direction, and x's frozen list, as the direction's
  // queries see them (an undirected graph answers both directions from its out-side).
  std::uint64_t frozen_edges(Direction d) const { return graph_.side(graph_.stored(d)).frozen_edges; }
  std::span<const VertexId> frozen_neighbors(Direction d, VertexId x) const {
    return graph_.side(graph_.stored(d)).frozen_list(x);
  }
  bool frozen_contains(Direction d, VertexId x, VertexId y) const {
    return graph_.side(graph_.stored(d)).frozen_contains(x, y);
  }

 private:
  const DynamicGraph& graph_;
};

}  // namespace brivanta
