// InEdgeIndex: the in-edges of a directed weighted graph, kept beside it by an analytic that
// needs them for a while.
//
// The weighted graph keeps out-edges only, so that a directed graph pays no memory for a
// reverse index unless an analytic asks for one. This index is a snapshot in CSR form (the tails
// of each head, 8 bytes per vertex and 4 per edge) plus, per head, the tails of edges inserted
// since the snapshot. Removed edges are never taken out: the index holds a superset of the
// graph's edges, and a reader checks each tail against the graph (which also gives the weight).
// A tail may therefore be visited twice, which every reader here tolerates. The owner drops the
// index once the insertions since the snapshot pass a quarter of it, and builds it again from
// the graph when next needed, which also clears out the removed edges.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "brivanta/graph/graph_concepts.hpp"

namespace brivanta {

class InEdgeIndex {
 public:
  bool built() const { return built_; }

  template <WeightedAnalyticGraph Graph>
  void build(const Graph& graph) {
    release();
    const std::uint64_t n = graph.vertex_count();
    std::vector<std::uint64_t> offsets(n + 1, 0);
    for (std::uint64_t x = 0; x < n; ++x) {
      graph.for_each_out_neighbor(static_cast<VertexId>(x),
                                  [&](VertexId y, std::uint64_t) { ++offsets[y + 1]; });
    }
    for (std::uint64_t y = 0; y < n; ++y) offsets[y + 1] += offsets[y];
    std::vector<VertexId> tails(offsets[n]);
    std::vector<std::uint64_t> next(offsets.begin(), offsets.end() - 1);
    for (std::uint64_t x = 0; x < n; ++x) {
      graph.for_each_out_neighbor(static_cast<VertexId>(x), [&](VertexId y, std::uint64_t) {
        tails[next[y]++] = static_cast<VertexId>(x);
      });
    }
    offsets_ = std::move(offsets);
    tails_ = std::move(tails);
    built_ = true;
  }

  void release() noexcept {
    offsets_ = {};
    tails_ = {};
    added_ = {};
    added_count_ = 0;
    built_ = false;
  }

  // Records an edge (tail, head) that the graph did not hold before.
  void add(VertexId tail, VertexId head) {
    added_[head].push_back(tail);
    ++added_count_;
  }

  // True once the insertions since the snapshot are worth a fresh build.
  bool overgrown() const {
    return added_count_ > std::max<std::uint64_t>(kAddedMin, tails_.size() / 4);
  }

  // Calls f(tail) for every tail recorded for `head`, present in the graph or not.
  template <typename F>
  void for_each_tail(VertexId head, F&& f) const {
    if (std::uint64_t{head} + 1 < offsets_.size()) {
      for (std::uint64_t i = offsets_[head]; i < offsets_[head + 1]; ++i) f(tails_[i]);
    }
    if (added_count_ == 0) return;
    const auto it = added_.find(head);
    if (it == added_.end()) return;
    for (VertexId tail : it->second) f(tail);
  }

 private:
  static constexpr std::uint64_t kAddedMin = 64;

  bool built_ = false;
  std::vector<std::uint64_t> offsets_;
  std::vector<VertexId> tails_;
  std::unordered_map<VertexId, std::vector<VertexId>> added_;
  std::uint64_t added_count_ = 0;
};

}  // namespace brivanta
