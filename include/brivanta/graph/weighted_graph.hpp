// WeightedDynamicGraph: a graph with unsigned 64-bit edge weights that changes in batches.
//
// Each vertex keeps its out-edges in a WeightMap (ascending neighbour order, O(log d) updates),
// and the graph changes only through `apply` of a WeightedUpdateBatch. An event sets or removes
// one edge; the vertex range grows to cover every id an event names, removals included; an
// undirected graph stores an edge between distinct vertices in both maps with one weight and a
// self-loop once. `version` counts the non-empty batches applied.
//
// There is no compaction and no single-edge mutator: the weighted analytics see every change
// through the batch they are handed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "brivanta/graph/growth_guard.hpp"
#include "brivanta/graph/update_batch.hpp"
#include "brivanta/graph/weight_map.hpp"

namespace brivanta {

struct WeightedEdgeUpdate {
  VertexId u = 0;
  VertexId v = 0;
  std::uint64_t weight = 0;  // 0 in a removal
  // Set (u, v) to `weight` when true, remove it when false.
  bool insert = true;
  std::uint64_t timestamp = 0;
};

class WeightedUpdateBatch {
 public:
  void add(VertexId u, VertexId v, std::uint64_t weight, std::uint64_t timestamp = 0) {
    push({u, v, weight, true, timestamp});
  }
  // An insertion sets the weight whether or not the edge exists, so an update is an add.
  void update(VertexId u, VertexId v, std::uint64_t weight, std::uint64_t timestamp = 0) {
    add(u, v, weight, timestamp);
  }
  void remove(VertexId u, VertexId v, std::uint64_t timestamp = 0) {
    push({u, v, 0, false, timestamp});
  }

  const WeightedEdgeUpdate* begin() const { return events_.data(); }
  const WeightedEdgeUpdate* end() const { return events_.data() + events_.size(); }
  std::size_t size() const { return events_.size(); }
  bool empty() const { return events_.empty(); }
  void reserve(std::size_t n) { events_.reserve(n); }

 private:
  std::vector<WeightedEdgeUpdate> events_;

  void push(const WeightedEdgeUpdate& e) { append_growing_by_half(events_, e); }
};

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
  bool directed() const { return directed_; }

  // Grows the vertex range to n, or throws std::bad_alloc and changes nothing: the guard
  // refuses a growth that cannot fit before anything is touched, and the vector keeps its old
  // storage when a reallocation fails.
  void ensure_vertex_count(std::uint64_t n) {
    const std::uint64_t have = adjacency_.size();
    if (n <= have) return;
    ensure_vertex_range_fits(have, n, kBytesPerVertex);
    adjacency_.resize(n);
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

  // The ordered out-edges of u (u below vertex_count), read in place.
  const WeightMap& out_edges(VertexId u) const { return adjacency_[u]; }

 private:
  bool directed_ = false;
  std::vector<WeightMap> adjacency_;
  std::uint64_t version_ = 0;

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
