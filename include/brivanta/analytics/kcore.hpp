// BasicIncrementalKCore: the core number of every vertex, kept current across batches. The core
// number of v is the largest k such that v lies in the k-core, the largest subgraph in which
// every vertex has at least k neighbours.
//
// Needs of the graph (AnalyticGraph): vertex_count(), directed(), for_each_out_neighbor(u, f),
// for_each_in_neighbor(v, f) (directed graphs only) and apply(batch).
//
// Method. Core numbers come from peeling: level by level, k increasing, every vertex whose
// remaining degree is at most k is removed with core number k, and each removal lowers the
// degrees of its neighbours. Core numbers of different connected components do not influence
// each other, so after a batch on an undirected graph only the components (after the batch)
// that hold an endpoint of one of its events are peeled again; a component no event touches is
// the same graph as before and keeps its numbers. A batch on a directed graph is followed by a
// full peeling.
//
// Degrees. A self-loop counts once toward the degree of its vertex and is never taken away by
// a removal (the vertex itself is the one removed), so a vertex whose only edge is a self-loop
// has core number 1. On a directed graph a vertex's degree is its in-degree plus its
// out-degree, so a pair of opposite edges counts twice; these are the usual total-degree core
// numbers of a directed graph.
//
// Encoding: core[v] covers the vertices the graph had at the last construction, recompute or
// apply. During a peel each vertex has one state byte: outside the region, in it, or removed.
// A vertex can stand in several buckets at once; entries of removed vertices are skipped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "brivanta/graph/graph_concepts.hpp"
#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

template <AnalyticGraph Graph>
class BasicIncrementalKCore {
 public:
  explicit BasicIncrementalKCore(Graph& graph) : graph_(graph) { recompute(); }

  const std::vector<std::uint32_t>& core() const { return core_; }
  std::uint64_t last_repaired_vertices() const { return last_repaired_; }

  void recompute() {
    const std::uint64_t n = graph_.vertex_count();
    core_.assign(n, 0);
    std::vector<std::uint8_t> state(n, kInRegion);
    std::vector<VertexId> region(n);
    for (std::uint64_t i = 0; i < n; ++i) region[i] = static_cast<VertexId>(i);
    peel(region, state);
  }

  void apply(const UpdateBatch& batch) {
    if (batch.empty()) {
      last_repaired_ = 0;
      return;
    }
    graph_.apply(batch);
    if (graph_.directed()) {
      recompute();
      return;
    }
    const std::uint64_t n = graph_.vertex_count();
    if (core_.size() < n) core_.resize(n, 0);
    std::vector<std::uint8_t> state(n, kOutside);
    std::vector<VertexId> region = touched_components(batch, state);
    peel(region, state);
  }

 private:
  static constexpr std::uint8_t kOutside = 0;
  static constexpr std::uint8_t kInRegion = 1;
  static constexpr std::uint8_t kRemoved = 2;

  Graph& graph_;
  std::vector<std::uint32_t> core_;
  std::uint64_t last_repaired_ = 0;

  // Marks the component of u and then that of v, for every event in batch order, by
  // breadth-first search in the graph after the batch. Returns the marked vertices in ascending
  // order.
  std::vector<VertexId> touched_components(const UpdateBatch& batch,
                                           std::vector<std::uint8_t>& state) const {
    std::vector<VertexId> region;  // doubles as the FIFO queue of the searches
    std::size_t head = 0;
    auto mark_component = [&](VertexId start) {
      if (state[start] != kOutside) return;
      state[start] = kInRegion;
      region.push_back(start);
      while (head < region.size()) {
        const VertexId x = region[head++];
        graph_.for_each_out_neighbor(x, [&](VertexId y) {
          if (state[y] == kOutside) {
            state[y] = kInRegion;
            region.push_back(y);
          }
        });
      }
    };
    for (const EdgeUpdate& e : batch) {
      mark_component(e.u);
      mark_component(e.v);
    }
    // A region much smaller than the graph is cheaper to sort than to find again in the marks.
    if (region.size() * 16 < state.size()) {
      std::sort(region.begin(), region.end());
    } else {
      region.clear();
      for (std::uint64_t i = 0; i < state.size(); ++i) {
        if (state[i] == kInRegion) region.push_back(static_cast<VertexId>(i));
      }
    }
    return region;
  }

  // Walks the neighbours that count toward a vertex's degree: out-neighbours on an undirected
  // graph (there they are all neighbours), out- and then in-neighbours on a directed one. A
  // self-loop is met once.
  template <typename F>
  void for_each_neighbor(VertexId x, bool directed, F&& f) const {
    graph_.for_each_out_neighbor(x, f);
    if (directed) {
      graph_.for_each_in_neighbor(x, [&](VertexId y) {
        if (y != x) f(y);
      });
    }
  }

  // Recomputes the core numbers of the vertices of `region` (ascending, each with state
  // kInRegion); every other vertex keeps its entry. Degrees count only neighbours inside the
  // region, which loses nothing when the region is a union of whole components.
  void peel(const std::vector<VertexId>& region, std::vector<std::uint8_t>& state) {
    if (core_.size() < graph_.vertex_count()) core_.resize(graph_.vertex_count(), 0);
    last_repaired_ = region.size();
    if (region.empty()) return;
    const bool directed = graph_.directed();
    // Read only for region vertices, each written first: no need to clear the rest.
    auto degree = std::make_unique_for_overwrite<std::uint32_t[]>(state.size());
    std::uint32_t max_degree = 0;
    for (const VertexId i : region) {
      std::uint32_t d = 0;
      for_each_neighbor(i, directed, [&](VertexId j) { d += state[j] != kOutside; });
      degree[i] = d;
      core_[i] = 0;
      max_degree = std::max(max_degree, d);
    }

    std::vector<std::vector<VertexId>> buckets(std::uint64_t{max_degree} + 1);
    for (const VertexId i : region) buckets[degree[i]].push_back(i);

    std::vector<VertexId> queue;
    for (std::uint64_t level = 0; level <= max_degree; ++level) {
      const auto k = static_cast<std::uint32_t>(level);
      queue.clear();
      // The bucket may grow while a level runs only for higher levels, never for this one:
      // a degree that drops to k or below goes to the queue instead.
      for (const VertexId v : buckets[k]) {
        if (state[v] == kInRegion && degree[v] <= k) queue.push_back(v);
      }
      std::vector<VertexId>().swap(buckets[k]);
      for (std::size_t head = 0; head < queue.size(); ++head) {
        const VertexId p = queue[head];
        if (state[p] == kRemoved) continue;
        state[p] = kRemoved;
        core_[p] = k;
        for_each_neighbor(p, directed, [&](VertexId w) {
          if (state[w] != kInRegion || degree[w] <= k) return;
          if (--degree[w] <= k) {
            queue.push_back(w);
          } else {
            buckets[degree[w]].push_back(w);
          }
        });
      }
    }
  }
};

}  // namespace brivanta
