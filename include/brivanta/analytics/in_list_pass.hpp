// InListPass: the sum, for every vertex in ascending order, of a per-vertex quantity over its
// in-neighbours, each sum in ascending in-neighbour order, as the power iterations of the
// PageRank analytics need it once per iteration.
//
// Over a graph whose lists are read in place (ListPassGraph) the vertices go two at a time:
// the vertices whose in-list is more than a plain range of the frozen layer are listed once,
// when the pass is made, and every other pair of lists is read straight from the frozen layer
// (see pull_pair). Elsewhere each vertex walks its in-neighbours through the graph. Both give
// every sum the same, bit for bit, as adding the terms one after the other from +0.0. The pass
// is valid while the graph does not change.
//
// A pass that will run many times over a graph with pending changes in many lists copies every
// in-list, in id order and each in its own order, into one array when it is made (one more read
// of the lists, 4 bytes per stored entry and 8 per vertex while the pass lives): a merge of a
// frozen range with its pending changes then runs once instead of once per run, and the runs
// read one contiguous array. The sums are those of the lists in place.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "brivanta/graph/graph_concepts.hpp"
#include "brivanta/graph/list_view.hpp"

namespace brivanta {

template <AnalyticGraph Graph>
class InListPass {
 public:
  // With `repeated`, the caller means to run the pass several times: the lists are copied when
  // more than one vertex in kCopyShare has pending changes in its in-list.
  static constexpr std::uint64_t kCopyShare = 64;

  explicit InListPass(const Graph& graph, bool repeated = false) : graph_(graph) {
    if constexpr (ListPassGraph<Graph>) {
      const std::uint64_t n = graph.vertex_count();
      if (n < std::numeric_limits<VertexId>::max()) {
        changed_ = graph.changed_lists(Direction::in);
        // changed_ ends with a sentinel.
        if (repeated && (changed_.size() - 1) * kCopyShare > n) copy_lists();
      }
    }
  }

  // visit(j, sum of term[w] over the in-neighbours w of j) for every vertex j, ascending.
  // `term` has one entry past the last vertex, which must be +0.0.
  template <typename Visit>
  void run(const double* term, Visit&& visit) const {
    const std::uint64_t n = graph_.vertex_count();
    std::uint64_t j = 0;
    if constexpr (ListPassGraph<Graph>) {
      if (!start_.empty()) {
        const VertexId pad = static_cast<VertexId>(n);
        for (; j + 2 <= n; j += 2) {
          const std::array<double, 2> acc =
              pull_spans(std::span<const VertexId>(ids_.data() + start_[j], start_[j + 1] - start_[j]),
                         std::span<const VertexId>(ids_.data() + start_[j + 1], start_[j + 2] - start_[j + 1]),
                         term, pad);
          visit(static_cast<VertexId>(j), acc[0]);
          visit(static_cast<VertexId>(j + 1), acc[1]);
        }
        if (j < n) {
          double acc = 0.0;
          for (std::uint64_t k = start_[j]; k < start_[j + 1]; ++k) acc += term[ids_[k]];
          visit(static_cast<VertexId>(j), acc);
        }
        return;
      }
      if (!changed_.empty()) {
        const VertexId pad = static_cast<VertexId>(n);
        auto pairs = graph_.list_pairs(Direction::in, changed_);
        for (; j + 2 <= n; j += 2) {
          const std::array<ListView, 2> lists = pairs(j);
          const std::array<double, 2> acc = pull_pair(lists[0], lists[1], term, pad);
          visit(static_cast<VertexId>(j), acc[0]);
          visit(static_cast<VertexId>(j + 1), acc[1]);
        }
      }
    }
    for (; j < n; ++j) {
      double acc = 0.0;
      graph_.for_each_in_neighbor(static_cast<VertexId>(j), [&](VertexId w) { acc += term[w]; });
      visit(static_cast<VertexId>(j), acc);
    }
  }

 private:
  const Graph& graph_;
  // The vertices with special in-lists, ascending, closed by an id above every vertex.
  std::vector<VertexId> changed_;
  // When the lists were copied: vertex j's in-list is ids_[start_[j], start_[j + 1]).
  std::vector<std::uint64_t> start_;
  std::vector<VertexId> ids_;

  void copy_lists() {
    const std::uint64_t n = graph_.vertex_count();
    start_.assign(n + 1, 0);
    graph_.for_each_degree(Direction::in, [&](VertexId x, std::uint64_t k) { start_[x + 1] = k; });
    for (std::uint64_t x = 0; x < n; ++x) start_[x + 1] += start_[x];
    ids_.resize(start_[n]);
    graph_.for_each_list(Direction::in, [&](VertexId x, const ListView& list) { list.copy_to(ids_.data() + start_[x]); });
    changed_.clear();
  }

  // The in-list sums of two vertices given their lists, each over its own list in order, so
  // that every value is the same, bit for bit, as summing one vertex after the other. The two
  // sums advance side by side in one loop: the additions of one overlap the latency of the
  // other's instead of each waiting on the one before, and the pair pays one loop exit instead
  // of two. The shorter list, once it has ended, reads the id `pad` (n), whose term is +0.0:
  // a sum that starts at +0.0 is never -0.0, so adding +0.0 leaves it unchanged. A pair with
  // pending changes in either list goes through the merge one vertex at a time.
  static std::array<double, 2> pull_pair(const ListView& first, const ListView& second,
                                         const double* term, VertexId pad) {
    if (!first.plain() || !second.plain()) {
      std::array<double, 2> acc{};
      first.for_each([&](VertexId w) { acc[0] += term[w]; });
      second.for_each([&](VertexId w) { acc[1] += term[w]; });
      return acc;
    }
    return pull_spans(first.frozen(), second.frozen(), term, pad);
  }

  static std::array<double, 2> pull_spans(std::span<const VertexId> first, std::span<const VertexId> second,
                                          const double* term, VertexId pad) {
    std::array<double, 2> acc{};
    const std::array<std::span<const VertexId>, 2> ids = {first, second};
    const std::size_t longest = std::max(ids[0].size(), ids[1].size());
    for (std::size_t i = 0; i < longest; ++i) {
      for (std::size_t k = 0; k < 2; ++k) {
        const VertexId* at = i < ids[k].size() ? ids[k].data() + i : &pad;
        acc[k] += term[*at];
      }
    }
    return acc;
  }
};

}  // namespace brivanta
