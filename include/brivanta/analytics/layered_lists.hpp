// Direct reads of a DynamicGraph's two-layer lists, for the whole-graph passes of the analytics.
//
// The callback walk of the graph concept serves every analytic, but a pass over the whole graph
// meets each vertex once and pays the merge of the frozen list with the change run every time,
// even though after compaction almost every run is empty. Such a pass reads the two layers
// itself: a vertex without pending changes is a plain sorted array, walked in a tight loop or
// cut short (a search that stops at the first parent it finds). Only the graph's public
// read-only accessors are used; a vertex with pending changes is merged here exactly as the
// graph merges it, present entries in and tombstones out, in ascending order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "brivanta/graph/chunked_csr.hpp"
#include "brivanta/graph/delta_log.hpp"
#include "brivanta/graph/dynamic_graph.hpp"
#include "brivanta/graph/update_batch.hpp"

namespace brivanta::detail {

// Whether a graph type keeps its lists in the two layers read here.
template <typename G>
inline constexpr bool kLayeredLists = std::is_same_v<std::remove_const_t<G>, DynamicGraph>;

// One vertex's current neighbours in one direction: the frozen array overlaid with its run.
struct LayeredList {
  std::span<const VertexId> frozen;
  std::span<const DeltaEntry> run;

  // Calls f(y) for each present neighbour y in ascending order until f returns true; returns
  // whether it did.
  template <typename F>
  bool any_of(F&& f) const {
    if (run.empty()) {
      for (const VertexId y : frozen) {
        if (f(y)) return true;
      }
      return false;
    }
    // Runs are short next to the frozen arrays: the frozen entries between two run entries go
    // through a tight loop, and each run entry then adds its neighbour or, as a tombstone,
    // steps over the frozen entry it hides.
    std::size_t i = 0;
    const std::size_t size = frozen.size();
    for (const DeltaEntry& e : run) {
      for (; i < size && frozen[i] < e.neighbor; ++i) {
        if (f(frozen[i])) return true;
      }
      if (i < size && frozen[i] == e.neighbor) ++i;
      if (e.present && f(e.neighbor)) return true;
    }
    for (; i < size; ++i) {
      if (f(frozen[i])) return true;
    }
    return false;
  }

  template <typename F>
  void for_each(F&& f) const {
    any_of([&](VertexId y) {
      f(y);
      return false;
    });
  }
};

// x's out- or in-list; x must be below the graph's vertex_count. An undirected graph keeps only
// its out-side, and there the two are the same list.
inline LayeredList layered_list(const DynamicGraph& graph, Direction d, VertexId x) {
  if (!graph.directed()) d = Direction::out;
  return {graph.frozen_neighbors(d, x), graph.delta(d).run(x)};
}

// The vertices whose list in direction d is more than a plain range of their chunk's frozen
// targets (pending changes, or a list written outside the base), ascending, followed by the
// largest id as a sentinel; the graph must have fewer vertices than that id. A pass that
// visits every vertex again and again finds these once and reads every other list straight
// from the chunk's offsets, without the slot and chunk look-ups of layered_list.
inline std::vector<VertexId> special_lists(const DynamicGraph& graph, Direction d) {
  if (!graph.directed()) d = Direction::out;
  const DeltaLog& log = graph.delta(d);
  const OverrideMap& overrides = graph.overrides(d);
  const std::uint64_t n = graph.vertex_count();
  std::vector<VertexId> special;
  for (std::uint64_t x = 0; x < n; ++x) {
    const auto v = static_cast<VertexId>(x);
    if (log.run_length(v) != 0 || (!overrides.empty() && overrides.find(v) != nullptr)) {
      special.push_back(v);
    }
  }
  special.push_back(static_cast<VertexId>(-1));
  return special;
}

// A lower bound on the number of vertices without any edge: those whose lists hold nothing,
// neither in the frozen layer nor among the pending changes, in every stored direction (a
// directed graph keeps both). A vertex whose changes only took edges away is not counted, nor
// any vertex while some list lives outside the base: 0 is always a valid bound. The frozen
// sizes come from the chunks' offsets, and only a vertex with none looks at its change run.
// Counts among the vertices below `count` that `counted` accepts.
template <typename Counted>
std::uint64_t edgeless_vertices(const DynamicGraph& graph, std::uint64_t count,
                                const Counted& counted) {
  const std::uint64_t n = std::min(count, graph.vertex_count());
  const std::size_t sides = graph.directed() ? 2 : 1;
  const Direction side[2] = {Direction::out, Direction::in};
  for (std::size_t s = 0; s < sides; ++s) {
    if (!graph.overrides(side[s]).empty()) return 0;
  }
  std::uint64_t edgeless_count = 0;
  for (std::uint64_t x = 0; x < n; ++x) {
    if (!counted(x)) continue;
    bool edgeless = true;
    for (std::size_t s = 0; s < sides && edgeless; ++s) {
      const ChunkedCsr& base = graph.base(side[s]);
      if (x < base.vertex_count) {
        const CsrChunk& c = base.chunks[ChunkedCsr::chunk_of(x)];
        const std::uint64_t i = x - c.first_vertex;
        edgeless = c.offsets[i + 1] == c.offsets[i];
      }
      edgeless = edgeless && graph.delta(side[s]).run_length(static_cast<VertexId>(x)) == 0;
    }
    edgeless_count += edgeless ? 1 : 0;
  }
  return edgeless_count;
}

// Calls f(x, list) for every vertex x of the graph in ascending order, with list what
// layered_list(graph, d, x) gives. A pass over every vertex pays neither the slot and chunk
// look-ups nor a call per vertex: the frozen ranges come from each chunk's offsets in order,
// and only a vertex whose slot holds changes looks its run up. The runs lie scattered in the
// log's storage, so each is asked for kRunAhead vertices before it is reached.
template <typename F>
void for_each_layered_list(const DynamicGraph& graph, Direction d, F&& f) {
  if (!graph.directed()) d = Direction::out;
  const std::uint64_t n = graph.vertex_count();
  if (!graph.overrides(d).empty()) {
    for (std::uint64_t x = 0; x < n; ++x) {
      f(static_cast<VertexId>(x), layered_list(graph, d, static_cast<VertexId>(x)));
    }
    return;
  }
  const DeltaLog& log = graph.delta(d);
  const ChunkedCsr& base = graph.base(d);
  const std::uint64_t frozen_end = std::min(n, base.vertex_count);
  const std::uint64_t slotted = log.slots.size();
  constexpr std::uint64_t kRunAhead = 64;
  auto ask_run = [&](std::uint64_t y) {
    if (y < slotted && log.slots[y].count != 0) __builtin_prefetch(log.region(static_cast<VertexId>(y)));
  };
  for (std::uint64_t y = 0; y < std::min(kRunAhead, frozen_end); ++y) ask_run(y);
  std::uint64_t x = 0;
  for (const CsrChunk& c : base.chunks) {
    if (x >= frozen_end) break;
    const std::uint64_t end = std::min(frozen_end, c.first_vertex + c.count);
    const std::uint64_t* const offsets = c.offsets.data();
    const VertexId* const targets = c.targets.data();
    for (; x < end; ++x) {
      ask_run(x + kRunAhead);
      const std::uint64_t i = x - c.first_vertex;
      LayeredList list{{targets + offsets[i], offsets[i + 1] - offsets[i]}, {}};
      if (x < slotted && log.slots[x].count != 0) list.run = log.run(static_cast<VertexId>(x));
      f(static_cast<VertexId>(x), list);
    }
  }
  for (; x < n; ++x) f(static_cast<VertexId>(x), LayeredList{{}, log.run(static_cast<VertexId>(x))});
}

// Calls f(x, k) for every vertex x of the graph in ascending order, with k the number of x's
// current neighbours in direction d: the frozen size, plus one for each present entry of the
// change run and minus one for each tombstone, as the graph's own degree counts.
template <typename F>
void for_each_degree(const DynamicGraph& graph, Direction d, F&& f) {
  for_each_layered_list(graph, d, [&](VertexId x, const LayeredList& list) {
    std::uint64_t k = list.frozen.size();
    for (const DeltaEntry& e : list.run) k = e.present ? k + 1 : k - 1;
    f(x, k);
  });
}

// Asks for the lines that layered_list(graph, d, x) will read: x's change-run slot and its
// offsets in the frozen layer. A walk over scattered vertices issues this some vertices ahead so
// that the lookups do not wait on memory one after the other.
inline void prefetch_layered_list(const DynamicGraph& graph, Direction d, VertexId x) {
  if (!graph.directed()) d = Direction::out;
  const DeltaLog& log = graph.delta(d);
  if (x < log.slots.size()) __builtin_prefetch(log.slots.data() + x);
  const ChunkedCsr& base = graph.base(d);
  if (x < base.vertex_count) {
    const CsrChunk& c = base.chunks[ChunkedCsr::chunk_of(x)];
    __builtin_prefetch(c.offsets.data() + (x - c.first_vertex));
  }
}

// The number of stored entries in one direction (each undirected edge twice, a self-loop once).
inline std::uint64_t stored_entries(const DynamicGraph& graph, Direction d) {
  if (!graph.directed()) d = Direction::out;
  const DeltaLog& log = graph.delta(d);
  return graph.frozen_edges(d) + log.present_entries - log.absent_entries;
}

}  // namespace brivanta::detail
