// PlainGraph: the unweighted graph at its simplest, for running the analytics over their
// generic paths.
//
// Sorted adjacency sets and nothing else: no layers, no whole-graph passes, no cost figures.
// It changes exactly as the store does (events in order, the last one on an edge decides, an
// undirected edge kept both ways and a self-loop once, growth to the largest id + 1, one version
// step per non-empty batch, the change counter advanced by every applied event and every
// growth), so an analytic over it must give what it gives over the store, and a stream table
// runs over both. PlainWeightedGraph is the same for the weighted analytics.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "brivanta/graph/dynamic_graph.hpp"
#include "brivanta/graph/graph_concepts.hpp"
#include "brivanta/graph/growth_guard.hpp"
#include "brivanta/graph/update_batch.hpp"
#include "brivanta/graph/weighted_update_batch.hpp"

namespace brivanta::test_support {

class PlainGraph {
 public:
  explicit PlainGraph(std::uint64_t vertices = 0, bool is_directed = false) : directed_(is_directed) {
    ensure_vertex_count(vertices);
  }

  std::uint64_t vertex_count() const { return out_.size(); }
  std::uint64_t version() const { return version_; }
  std::uint64_t change_count() const { return change_count_; }
  bool directed() const { return directed_; }

  bool has_edge(VertexId u, VertexId v) const { return u < vertex_count() && out_[u].count(v) != 0; }
  std::uint64_t out_degree(VertexId u) const { return u < vertex_count() ? out_[u].size() : 0; }

  template <typename F>
  void for_each_out_neighbor(VertexId u, F&& f) const {
    if (u < vertex_count()) for (const VertexId y : out_[u]) f(y);
  }
  template <typename F>
  void for_each_in_neighbor(VertexId v, F&& f) const {
    if (v < vertex_count()) for (const VertexId x : in_[v]) f(x);
  }

  // The out-list as a vector, as the store's neighbors() gives it: for the tests' references.
  std::vector<VertexId> neighbors(VertexId u) const {
    if (u >= vertex_count()) return {};
    return {out_[u].begin(), out_[u].end()};
  }

  void ensure_vertex_count(std::uint64_t n) {
    if (n <= vertex_count()) return;
    ensure_vertex_range_fits(vertex_count(), n, 2 * sizeof(std::set<VertexId>));
    out_.resize(n);
    in_.resize(n);
    ++change_count_;
  }

  // (u, v) present or absent, without mirror or counter; u and v below vertex_count. Returns
  // whether the edge changed.
  bool apply_directed_change(VertexId u, VertexId v, bool insert) {
    if (!insert) {
      in_[v].erase(u);
      return out_[u].erase(v) != 0;
    }
    in_[v].insert(u);
    return out_[u].insert(v).second;
  }

  void apply_event(const EdgeUpdate& e) {
    ensure_vertex_count(std::uint64_t{std::max(e.u, e.v)} + 1);
    apply_directed_change(e.u, e.v, e.insert);
    ++change_count_;
    if (!directed_ && e.u != e.v) apply_directed_change(e.v, e.u, e.insert);
  }

  void finish_batch() { ++version_; }

  void apply(const UpdateBatch& batch) {
    if (batch.empty()) return;
    for (const EdgeUpdate& e : batch) apply_event(e);
    finish_batch();
  }

 private:
  bool directed_;
  std::vector<std::set<VertexId>> out_;
  std::vector<std::set<VertexId>> in_;
  std::uint64_t version_ = 0;
  std::uint64_t change_count_ = 0;
};

static_assert(AnalyticGraph<PlainGraph>);
static_assert(!ListPassGraph<PlainGraph>, "the plain graph must keep the analytics on their generic paths");

// The weighted graph the same way: one ordered map of weights per vertex.
class PlainWeightedGraph {
 public:
  explicit PlainWeightedGraph(std::uint64_t vertices = 0, bool is_directed = false)
      : directed_(is_directed) {
    ensure_vertex_count(vertices);
  }

  std::uint64_t vertex_count() const { return out_.size(); }
  std::uint64_t version() const { return version_; }
  std::uint64_t change_count() const { return change_count_; }
  bool directed() const { return directed_; }

  bool has_edge(VertexId u, VertexId v) const { return weight(u, v).has_value(); }
  std::uint64_t out_degree(VertexId u) const { return u < vertex_count() ? out_[u].size() : 0; }
  std::optional<std::uint64_t> weight(VertexId u, VertexId v) const {
    if (u >= vertex_count()) return std::nullopt;
    const auto it = out_[u].find(v);
    if (it == out_[u].end()) return std::nullopt;
    return it->second;
  }

  template <typename F>
  void for_each_out_neighbor(VertexId u, F&& f) const {
    if (u < vertex_count()) for (const auto& [v, w] : out_[u]) f(v, w);
  }

  std::vector<std::pair<VertexId, std::uint64_t>> neighbors(VertexId u) const {
    if (u >= vertex_count()) return {};
    return {out_[u].begin(), out_[u].end()};
  }

  void ensure_vertex_count(std::uint64_t n) {
    if (n <= vertex_count()) return;
    ensure_vertex_range_fits(vertex_count(), n, sizeof(std::map<VertexId, std::uint64_t>));
    out_.resize(n);
    ++change_count_;
  }

  void apply(const WeightedUpdateBatch& batch) {
    for (const WeightedEdgeUpdate& e : batch) {
      ensure_vertex_count(std::uint64_t{std::max(e.u, e.v)} + 1);
      for (const auto& [x, y] : {std::pair{e.u, e.v}, std::pair{e.v, e.u}}) {
        if (e.insert) {
          out_[x][y] = e.weight;
        } else {
          out_[x].erase(y);
        }
        if (directed_ || e.u == e.v) break;
      }
      ++change_count_;
    }
    if (!batch.empty()) ++version_;
  }

 private:
  bool directed_;
  std::vector<std::map<VertexId, std::uint64_t>> out_;
  std::uint64_t version_ = 0;
  std::uint64_t change_count_ = 0;
};

static_assert(WeightedAnalyticGraph<PlainWeightedGraph>);

// Which graph a row of a stream table runs over: the store, or the plain graph above.
enum class GraphKind { store, plain };

inline auto both_graph_kinds() { return ::testing::Values(GraphKind::store, GraphKind::plain); }

// A row's name: the case's name and the graph's.
template <typename Info>
std::string case_and_graph_name(const Info& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == GraphKind::store ? "_store" : "_plain");
}

// The store's maintenance operations where the graph has them; nothing on the plain graph,
// whose lists have one layout only.
template <typename G>
void compact(G& g) {
  if constexpr (std::is_same_v<G, DynamicGraph>) g.compact();
}
template <typename G>
void materialize_every(G& g, VertexId step) {
  if constexpr (std::is_same_v<G, DynamicGraph>) {
    for (VertexId x = 0; x < g.vertex_count(); x += step) g.materialize_vertex(Direction::out, x);
  }
}

}  // namespace brivanta::test_support
