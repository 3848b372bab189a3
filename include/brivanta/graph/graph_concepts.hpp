// What an analytic may ask of a graph.
//
// Analytics are templates over the graph type and reach it only through these operations, so
// none of them depends on how a store keeps its adjacency (delta logs, override arrays, ordered
// maps). Neighbours are visited in ascending id order without building a list; ids at or beyond
// vertex_count() answer false, 0 or nothing.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>

#include "brivanta/graph/list_view.hpp"
#include "brivanta/graph/update_batch.hpp"
#include "brivanta/graph/weighted_update_batch.hpp"

namespace brivanta {

// The two adjacency lists of a vertex: its out-neighbours and its in-neighbours. An undirected
// graph's in-list is its out-list.
enum class Direction : std::uint8_t { out, in };

namespace detail {
struct VertexSink {
  void operator()(VertexId) const {}
};
struct ListSink {
  void operator()(VertexId, const ListView&) const {}
};
struct DegreeSink {
  void operator()(VertexId, std::uint64_t) const {}
};
struct IdFilter {
  bool operator()(std::uint64_t) const { return true; }
};
struct WeightedEdgeSink {
  void operator()(VertexId, std::uint64_t) const {}
};
}  // namespace detail

// The unweighted graph as the structural analytics and PageRank see it. `apply` changes the
// graph by a whole batch; `apply_event` takes one event of a batch as `apply` would (growth and
// mirror included) and `finish_batch` closes such a batch with its version step, so that a
// caller can look at the graph between events; `ensure_vertex_count` and
// `apply_directed_change` are the single directed changes beneath them. `change_count()`
// advances with every applied event and every growth, so an analytic can tell whether the
// graph changed without it.
template <typename G>
concept AnalyticGraph = requires(G& g, const G& cg, VertexId u, std::uint64_t n, bool insert,
                                 const UpdateBatch& batch) {
  { cg.vertex_count() } -> std::convertible_to<std::uint64_t>;
  { cg.version() } -> std::convertible_to<std::uint64_t>;
  { cg.change_count() } -> std::convertible_to<std::uint64_t>;
  { cg.directed() } -> std::convertible_to<bool>;
  { cg.has_edge(u, u) } -> std::convertible_to<bool>;
  { cg.out_degree(u) } -> std::convertible_to<std::uint64_t>;
  cg.for_each_out_neighbor(u, detail::VertexSink{});
  cg.for_each_in_neighbor(u, detail::VertexSink{});
  g.ensure_vertex_count(n);
  { g.apply_directed_change(u, u, insert) } -> std::convertible_to<bool>;
  g.apply_event(*batch.begin());
  g.finish_batch();
  g.apply(batch);
};

// A graph whose lists a whole-graph pass can read in place, as the store keeps them, instead of
// through one callback walk per vertex. An analytic that asks for this has a faster path where
// it holds, and the plain path of AnalyticGraph everywhere else; both give the same values.
//   list(d, x)                 x's current list in direction d (x below vertex_count()).
//   for_each_list(d, f)        f(x, list) for every vertex x, ascending.
//   for_each_degree(d, f)      f(x, k) for every vertex x, ascending, k its list's length.
//   prefetch_list(d, x)        asks for the lines that list(d, x) will read.
//   stored_entries(d)          the number of ids in all lists of d (an undirected edge twice).
//   edgeless_vertices(c, keep) a lower bound on the vertices below c that keep accepts and that
//                              have no edge; 0 is always a valid answer.
//   changed_lists(d)           the vertices whose list in d is more than a plain range of the
//                              frozen layer, ascending, then the largest id as a sentinel.
//   list_pairs(d, changed)     a reader r whose r(j) gives {list of j, list of j + 1} for
//                              j = 0, 2, 4, ... in turn, with `changed` what changed_lists(d)
//                              gave for the graph as it stands: a pass repeated over an
//                              unchanged graph finds those once and reads every other pair
//                              straight from the frozen layer.
template <typename G>
concept ListPassGraph =
    AnalyticGraph<G> && requires(const G& cg, Direction d, VertexId u, std::uint64_t n,
                                 std::span<const VertexId> changed) {
      { cg.list(d, u) } -> std::same_as<ListView>;
      cg.for_each_list(d, detail::ListSink{});
      cg.for_each_degree(d, detail::DegreeSink{});
      cg.prefetch_list(d, u);
      { cg.stored_entries(d) } -> std::convertible_to<std::uint64_t>;
      { cg.edgeless_vertices(n, detail::IdFilter{}) } -> std::convertible_to<std::uint64_t>;
      { cg.changed_lists(d) } -> std::convertible_to<std::span<const VertexId>>;
      { cg.list_pairs(d, changed)(n) } -> std::convertible_to<std::array<ListView, 2>>;
    };

// The weighted graph as the shortest-path analytic sees it: the same read operations, with the
// edge's weight passed beside each neighbour (f(v, weight)), `weight(u, v)` for one edge, and
// `change_count()`, a counter that every applied event and every growth of the vertex range
// advances, so that an analytic can tell whether the graph changed without it. There are no
// in-neighbour lists: an analytic that needs the in-edges of a directed graph keeps them itself.
template <typename G>
concept WeightedAnalyticGraph = requires(G& g, const G& cg, VertexId u, std::uint64_t n,
                                         const WeightedUpdateBatch& batch) {
  { cg.vertex_count() } -> std::convertible_to<std::uint64_t>;
  { cg.version() } -> std::convertible_to<std::uint64_t>;
  { cg.change_count() } -> std::convertible_to<std::uint64_t>;
  { cg.directed() } -> std::convertible_to<bool>;
  { cg.has_edge(u, u) } -> std::convertible_to<bool>;
  { cg.out_degree(u) } -> std::convertible_to<std::uint64_t>;
  { cg.weight(u, u) } -> std::convertible_to<std::optional<std::uint64_t>>;
  cg.for_each_out_neighbor(u, detail::WeightedEdgeSink{});
  g.ensure_vertex_count(n);
  g.apply(batch);
};

}  // namespace brivanta
