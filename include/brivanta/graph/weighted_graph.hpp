// WeightedDynamicGraph: a graph with unsigned 64-bit edge weights that changes in batches.
//
// Each vertex keeps its out-edges in a WeightMap (ascending neighbour order, O(log d) updates),
// and the graph changes only through `apply` of a WeightedUpdateBatch. An event sets or removes
// one edge; the vertex range grows to cover every id an event names, removals included; an
// undirected graph stores an edge between distinct vertices in both maps with one weight and a
// self-loop once. `version` counts the non-empty batches applied.
//
// There is no compaction and no single-edge mutator: the weighted analytics see every change
// through the batch they are handed. The read operations are named as on the unweighted graph
// (see WeightedAnalyticGraph), with the weight passed beside each neighbour.
//
// change_count() is a second, internal clock: it advances with every event applied and every
// growth of the vertex range, also inside a batch that fails part-way, which `version` does not
// count. An analytic that remembers the count it last saw can tell whether the graph has changed
// behind it since.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "brivanta/graph/growth_guard.hpp"
#include "brivanta/graph/weight_map.hpp"
#include "brivanta/graph/weighted_update_batch.hpp"

namespace brivanta {

class WeightedDynamicGraph {
 public:
  // Bytes that one more vertex costs up front: its empty map.
  static constexpr std::uint64_t kBytesPerVertex = sizeof(WeightMap);

  explicit WeightedDynamicGraph(std::uint64_t vertices = 0, bool directed = false)
      : directed_(directed) {
    ensure_vertex_count(vertices);
  }

  WeightedDynamicGraph(WeightedDynamicGraph&&) noexcept = default;
  WeightedDynamicGraph& operator=(WeightedDynamicGraph&&) noexcept = default;
  WeightedDynamicGraph(const WeightedDynamicGraph&) = delete;
  WeightedDynamicGraph& operator=(const WeightedDynamicGraph&) = delete;

  std::uint64_t vertex_count() const { return adjacency_.size(); }
  std::uint64_t version() const { return version_; }
  std::uint64_t change_count() const { return change_count_; }
  bool directed() const { return directed_; }

  // Grows the vertex range to n, or throws std::bad_alloc and changes nothing: the guard
  // refuses a growth that cannot fit before anything is touched, and the vector keeps its old
  // storage when a reallocation fails.
  void ensure_vertex_count(std::uint64_t n) {
    const std::uint64_t have = adjacency_.size();
    if (n <= have) return;
    ensure_vertex_range_fits(have, n, kBytesPerVertex);
    adjacency_.resize(n);
    ++change_count_;
  }

  void apply(const WeightedUpdateBatch& batch) {
    for (const WeightedEdgeUpdate& e : batch) {
      const std::uint64_t n = std::uint64_t{std::max(e.u, e.v)} + 1;
      if (vertex_count() < n) ensure_vertex_count(n);
      const bool mirror = !directed_ && e.u != e.v;
      if (!e.insert) {
        adjacency_[e.u].erase(e.v);
        if (mirror) adjacency_[e.v].erase(e.u);
      } else if (!mirror) {
        adjacency_[e.u].set(e.v, e.weight);
      } else {
        set_both(e.u, e.v, e.weight);
      }
      ++change_count_;
    }
    if (!batch.empty()) ++version_;
  }

  std::optional<std::uint64_t> weight(VertexId u, VertexId v) const {
    if (u >= vertex_count()) return std::nullopt;
    const std::uint64_t* w = adjacency_[u].find(v);
    if (w == nullptr) return std::nullopt;
    return *w;
  }

  std::vector<std::pair<VertexId, std::uint64_t>> neighbors(VertexId u) const {
    std::vector<std::pair<VertexId, std::uint64_t>> list;
    if (u >= vertex_count()) return list;
    list.reserve(adjacency_[u].size());
    adjacency_[u].for_each([&list](VertexId y, std::uint64_t w) { list.emplace_back(y, w); });
    return list;
  }

  bool has_edge(VertexId u, VertexId v) const {
    return u < vertex_count() && adjacency_[u].find(v) != nullptr;
  }

  std::uint64_t out_degree(VertexId u) const {
    return u < vertex_count() ? adjacency_[u].size() : 0;
  }

  // Calls f(neighbour, weight) for every out-edge of u in ascending neighbour order, read in
  // place; nothing for u at or beyond vertex_count().
  template <typename F>
  void for_each_out_neighbor(VertexId u, F&& f) const {
    if (u < vertex_count()) adjacency_[u].for_each(f);
  }

  // The graph a checkpoint describes: out-edges given as one CSR (offsets[x] .. offsets[x + 1]
  // index x's heads in `targets` and their weights in `weights`), with the two counters as they
  // were. The caller has checked the lists: n + 1 ascending offsets from 0 to targets.size(),
  // each list strictly ascending with ids below n, and in an undirected graph every (x, y, w)
  // matched by (y, x, w). Each map is built whole from its list. Growth that cannot fit throws
  // std::bad_alloc.
  static WeightedDynamicGraph from_lists(bool directed, std::span<const std::uint64_t> offsets,
                                         std::span<const VertexId> targets,
                                         std::span<const std::uint64_t> weights,
                                         std::uint64_t version, std::uint64_t change_count) {
    const std::uint64_t n = offsets.size() - 1;
    WeightedDynamicGraph g(n, directed);
    ensure_growth_fits(targets.size(), sizeof(VertexId) + sizeof(std::uint64_t));
    for (std::uint64_t x = 0; x < n; ++x) {
      g.adjacency_[x] = WeightMap::from_sorted(targets.data() + offsets[x], weights.data() + offsets[x],
                                               offsets[x + 1] - offsets[x]);
    }
    g.version_ = version;
    g.change_count_ = change_count;
    return g;
  }

  // The map behind u's out-edges (u below vertex_count), for tests of the storage layout.
  const WeightMap& out_map(VertexId u) const { return adjacency_[u]; }

 private:
  bool directed_ = false;
  std::vector<WeightMap> adjacency_;
  std::uint64_t version_ = 0;
  std::uint64_t change_count_ = 0;

  // Sets both halves of an undirected edge or neither: when the second half cannot be stored,
  // the first is put back as it was (restoring a weight or erasing a key never allocates).
  void set_both(VertexId u, VertexId v, std::uint64_t weight) {
    WeightMap& forward = adjacency_[u];
    const std::uint64_t* previous = forward.find(v);
    const bool had = previous != nullptr;
    const std::uint64_t old = had ? *previous : 0;
    forward.set(v, weight);
    try {
      adjacency_[v].set(u, weight);
    } catch (...) {
      if (had) {
        *forward.find(v) = old;
      } else {
        forward.erase(v);
      }
      throw;
    }
  }
};

}  // namespace brivanta
