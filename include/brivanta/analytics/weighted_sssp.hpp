// BasicIncrementalWeightedSSSP: shortest-path distances from one source over a weighted graph,
// kept current across batches.
//
// Needs of the graph: vertex_count(), directed(), apply(batch), weight(u, v) and out_edges(u)
// with an in-order for_each(f(neighbour, weight)).
//
// Method. Distances come from Dijkstra's algorithm at construction and on recompute(). A batch
// that only adds edges or lowers weights can only shorten paths, so it is repaired locally:
// the changed edges are relaxed from their tails and the improvements spread by a multi-source
// Dijkstra pass. A batch that removes an edge or raises a weight can lengthen paths, which a
// local pass cannot see cheaply, so it is followed by a full computation.
//
// Encoding: distances[x] is the shortest path length from the source to x, or `unreachable`
// (2^62 - 1) when there is no path or every path is that long or longer; finite distances are
// below it, so adding a weight of at most `unreachable` - d never overflows. The heap holds
// (distance, vertex) pairs, smaller vertex first among equal distances; a vertex whose distance
// improves is pushed again, and a popped pair that no longer matches its vertex is stale.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "brivanta/graph/weighted_graph.hpp"

namespace brivanta {

template <typename Graph>
class BasicIncrementalWeightedSSSP {
 public:
  static constexpr std::uint64_t unreachable = 0x3FFFFFFFFFFFFFFFull;

  BasicIncrementalWeightedSSSP(Graph& graph, VertexId source) : graph_(graph), source_(source) {
    recompute();
  }

  std::vector<std::uint64_t> distances() const { return distances_; }

  void recompute() {
    distances_.assign(graph_.vertex_count(), unreachable);
    if (source_ >= distances_.size()) return;
    Heap heap;
    distances_[source_] = 0;
    heap.emplace(0, source_);
    settle(heap);
  }

  void apply(const WeightedUpdateBatch& batch) {
    // Decided against the graph before the batch, so both checks come first.
    const bool full = needs_full_path(batch) || has_shadowed_lower_weight(batch);
    // The repair starts from distances that already hold the source's 0; a source that only
    // now enters the range would otherwise stay unreachable, and everything with it.
    const bool source_was_covered = source_ < distances_.size();
    graph_.apply(batch);
    if (full || (!source_was_covered && source_ < graph_.vertex_count())) {
      recompute();
      return;
    }
    repair(batch);
  }

 private:
  using Entry = std::pair<std::uint64_t, VertexId>;
  using Heap = std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>>;

  Graph& graph_;
  VertexId source_;
  std::vector<std::uint64_t> distances_;

  // A removal, or an insertion that raises the weight of an existing (u, v), can lengthen
  // paths. Only the direction (u, v) is looked up: an undirected edge holds one weight.
  bool needs_full_path(const WeightedUpdateBatch& batch) const {
    for (const WeightedEdgeUpdate& e : batch) {
      if (!e.insert) return true;
      if (e.u < graph_.vertex_count()) {
        const auto stored = graph_.weight(e.u, e.v);
        if (stored && *stored < e.weight) return true;
      }
    }
    return false;
  }

  // The repair relaxes every event with its own weight, but the graph keeps only the last
  // weight set for an edge. An earlier, smaller weight for the same edge would therefore seed
  // a path that no longer exists; such a batch takes the full path. Repeats whose earlier
  // weights are all at least the last one only seed longer candidates, which the last event
  // then improves, so they stay on the repair path.
  bool has_shadowed_lower_weight(const WeightedUpdateBatch& batch) const {
    if (batch.size() < 2) return false;
    struct Keyed {
      std::uint64_t key;
      std::size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(batch.size());
    const bool directed = graph_.directed();
    std::size_t index = 0;
    for (const WeightedEdgeUpdate& e : batch) {
      const VertexId a = directed ? e.u : std::min(e.u, e.v);
      const VertexId b = directed ? e.v : std::max(e.u, e.v);
      keyed.push_back({(std::uint64_t{a} << 32) | b, index++});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) {
      return x.key != y.key ? x.key < y.key : x.index < y.index;
    });
    const WeightedEdgeUpdate* events = batch.begin();
    for (std::size_t i = 0; i < keyed.size();) {
      std::size_t j = i + 1;
      while (j < keyed.size() && keyed[j].key == keyed[i].key) ++j;
      const std::uint64_t last = events[keyed[j - 1].index].weight;
      for (std::size_t k = i; k + 1 < j; ++k) {
        if (events[keyed[k].index].weight < last) return true;
      }
      i = j;
    }
    return false;
  }

  void repair(const WeightedUpdateBatch& batch) {
    if (distances_.size() < graph_.vertex_count()) {
      distances_.resize(graph_.vertex_count(), unreachable);
    }
    Heap heap;
    seed_changed_edges(batch, heap);
    settle(heap);
  }

  // Relaxes each inserted edge from its tail (and, undirected, from its head), so that every
  // vertex whose shortest path now starts its changed part at an unchanged vertex is seeded.
  void seed_changed_edges(const WeightedUpdateBatch& batch, Heap& heap) {
    const bool undirected = !graph_.directed();
    for (const WeightedEdgeUpdate& e : batch) {
      if (!e.insert || e.u >= distances_.size() || e.v >= distances_.size()) continue;
      relax(e.u, e.v, e.weight, heap);
      if (undirected) relax(e.v, e.u, e.weight, heap);
    }
  }

  void relax(VertexId from, VertexId to, std::uint64_t weight, Heap& heap) {
    const std::uint64_t d = distances_[from];
    if (d == unreachable || weight > unreachable - d) return;
    if (d + weight < distances_[to]) {
      distances_[to] = d + weight;
      heap.emplace(d + weight, to);
    }
  }

  // Dijkstra's settling loop from whatever the heap holds. Vertices beyond the distance array
  // exist only when the graph grew behind this analytic's back; they wait for the next apply
  // or recompute.
  void settle(Heap& heap) {
    const std::uint64_t known = distances_.size();
    const std::uint64_t in_graph = graph_.vertex_count();
    std::uint64_t* dist = distances_.data();
    while (!heap.empty()) {
      const auto [d, x] = heap.top();
      heap.pop();
      if (x >= known || d != dist[x]) continue;
      if (x >= in_graph) continue;
      graph_.out_edges(x).for_each([&](VertexId y, std::uint64_t w) {
        if (y >= known || w > unreachable - d) return;
        if (d + w < dist[y]) {
          dist[y] = d + w;
          heap.emplace(d + w, y);
        }
      });
    }
  }
};

}  // namespace brivanta
