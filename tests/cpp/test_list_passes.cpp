// The store's whole-graph passes against a model of the edge set, over every layout a list can
// take: frozen across several chunks, with pending insertions and tombstones, as an override
// array, and for vertices that growth added after the last compaction; and the in-list sums of
// the PageRank analytics' pass over them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "brivanta/analytics/in_list_pass.hpp"
#include "brivanta/graph/dynamic_graph.hpp"
#include "brivanta/graph/store_layers.hpp"
#include "churn.hpp"
#include "plain_graph.hpp"

namespace brivanta::test_list_passes {
namespace {

using test_support::PlainGraph;

// x's list in direction d in the plain graph, the reference for the store's passes.
std::vector<VertexId> list_of(const PlainGraph& model, Direction d, VertexId x) {
  std::vector<VertexId> ids;
  const auto push = [&](VertexId y) { ids.push_back(y); };
  if (d == Direction::out) {
    model.for_each_out_neighbor(x, push);
  } else {
    model.for_each_in_neighbor(x, push);
  }
  return ids;
}

bool has_no_edge(const PlainGraph& model, VertexId x) {
  return list_of(model, Direction::out, x).empty() && list_of(model, Direction::in, x).empty();
}

std::vector<VertexId> ids_of(const ListView& l) {
  std::vector<VertexId> ids;
  l.for_each([&](VertexId y) { ids.push_back(y); });
  EXPECT_EQ(l.size(), ids.size());
  std::vector<VertexId> copied(ids.size());
  EXPECT_EQ(l.copy_to(copied.data()), copied.data() + copied.size());
  EXPECT_EQ(copied, ids);
  return ids;
}

void expect_passes_match(const DynamicGraph& g, const PlainGraph& model) {
  const std::uint64_t n = g.vertex_count();
  ASSERT_EQ(n, model.vertex_count());
  for (const Direction d : {Direction::out, Direction::in}) {
    SCOPED_TRACE(d == Direction::out ? "out" : "in");
    std::uint64_t entries = 0;
    VertexId next = 0;
    g.for_each_list(d, [&](VertexId x, const ListView& l) {
      ASSERT_EQ(x, next++);  // every vertex once, ascending
      EXPECT_EQ(ids_of(l), list_of(model, d, x)) << "vertex " << x;
      EXPECT_EQ(ids_of(g.list(d, x)), list_of(model, d, x)) << "vertex " << x;
      entries += list_of(model, d, x).size();
    });
    EXPECT_EQ(next, n);
    EXPECT_EQ(g.stored_entries(d), entries);
    next = 0;
    g.for_each_degree(d, [&](VertexId x, std::uint64_t k) {
      ASSERT_EQ(x, next++);
      EXPECT_EQ(k, list_of(model, d, x).size()) << "vertex " << x;
    });
    // Pairs read straight from the frozen layer must agree with the lists that changed_lists
    // does not name; the others come through list().
    const std::vector<VertexId> changed = g.changed_lists(d);
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back(), static_cast<VertexId>(-1));
    auto pairs = g.list_pairs(d, changed);
    VertexId pair = 0;
    for (; pair + 2 <= n; pair += 2) {
      const std::array<ListView, 2> lists = pairs(pair);
      EXPECT_EQ(ids_of(lists[0]), list_of(model, d, pair)) << "vertex " << pair;
      EXPECT_EQ(ids_of(lists[1]), list_of(model, d, pair + 1)) << "vertex " << pair + 1;
    }
    EXPECT_EQ(pair, n - n % 2);
  }
  // The in-list sums of a pass, read in place or from its copy of the lists, are those of
  // adding each list's terms in order, bit for bit. The terms span many magnitudes, so that
  // another order would round differently.
  std::vector<double> term(n + 1, 0.0);
  std::mt19937_64 rng(n);
  for (std::uint64_t x = 0; x < n; ++x) term[x] = std::ldexp(static_cast<double>(rng() % 1000003), -static_cast<int>(rng() % 60));
  for (const bool repeated : {false, true}) {
    SCOPED_TRACE(repeated ? "copied when changed" : "in place");
    std::uint64_t visits = 0;
    InListPass<DynamicGraph>(g, repeated).run(term.data(), [&](VertexId x, double sum) {
      ASSERT_EQ(x, visits++);
      double want = 0.0;
      for (const VertexId w : list_of(model, Direction::in, x)) want += term[w];
      EXPECT_EQ(sum, want) << "vertex " << x;
    });
    EXPECT_EQ(visits, n);
  }
  std::uint64_t edgeless = 0;
  for (std::uint64_t x = 0; x < n; ++x) edgeless += has_no_edge(model, static_cast<VertexId>(x));
  const auto every = [](std::uint64_t) { return true; };
  EXPECT_LE(g.edgeless_vertices(n, every), edgeless);
  const auto even = [](std::uint64_t x) { return x % 2 == 0; };
  std::uint64_t even_edgeless = 0;
  for (std::uint64_t x = 0; x < n; x += 2) even_edgeless += has_no_edge(model, static_cast<VertexId>(x));
  EXPECT_LE(g.edgeless_vertices(n, even), even_edgeless);
}

class ListPasses : public ::testing::TestWithParam<bool> {};

TEST_P(ListPasses, EveryPassReadsTheCurrentLists) {
  const bool directed = GetParam();
  std::mt19937_64 rng(directed ? 41 : 42);
  const VertexId n = 2 * 4096 + 777;
  DynamicGraph g(n, directed);
  PlainGraph model(n, directed);
  const auto apply = [&](const UpdateBatch& b) {
    g.apply(b);
    model.apply(b);
  };
  UpdateBatch initial;
  for (VertexId i = 0; i < 3 * n; ++i) initial.add(rng() % n, rng() % n);
  for (VertexId x = 100; x < 200; ++x) initial.add(x, x);  // self-loops count once
  apply(initial);
  g.compact();
  // A compacted graph with vertices that have no edge: the bound is exact.
  std::uint64_t edgeless = 0;
  for (VertexId x = 0; x < n; ++x) edgeless += has_no_edge(model, static_cast<VertexId>(x));
  EXPECT_EQ(g.edgeless_vertices(n, [](std::uint64_t) { return true; }), edgeless);
  for (int round = 0; round < 4; ++round) {
    // Round 1: pending changes of both kinds, some emptying a list; round 2: override arrays;
    // round 3: vertices beyond the frozen layer, with and without edges, and an odd count.
    if (round == 1) {
      // Small enough that no chunk reaches the share of changes that has it rewritten.
      apply(test_support::churn_batch(g, rng, n, static_cast<int>(n / 8)));
      UpdateBatch empty_out;
      for (const VertexId y : g.neighbors(7)) empty_out.remove(7, y);
      apply(empty_out);
      ASSERT_GT(StoreLayers(g).delta(Direction::out).live_entries, n / 16);
    }
    if (round == 2) {
      for (VertexId x = 0; x < n; x += 11) g.materialize_vertex(Direction::out, x);
      if (directed) {
        for (VertexId x = 3; x < n; x += 13) g.materialize_vertex(Direction::in, x);
      }
      ASSERT_FALSE(StoreLayers(g).overrides(Direction::out).empty());
    }
    if (round == 3) {
      UpdateBatch grow;
      grow.add(5, n + 40);
      grow.add(n + 50, 9);
      apply(grow);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    expect_passes_match(g, model);
  }
}

TEST(ListView, HidesOnlyTheIdsItsTombstonesName) {
  const std::vector<VertexId> frozen = {1, 3, 5, 7, 9, 11};
  for (const std::size_t run_length : {0u, 1u, 4u, 6u}) {
    // Tombstones for the first ids and one insertion between each, so that short runs (compared
    // without branches) and long ones (searched) are both met.
    std::vector<DeltaEntry> run;
    for (std::size_t k = 0; k < run_length; ++k) {
      if (k % 2 == 0) run.push_back({frozen[k / 2], false});
      if (k % 2 == 1) run.push_back({frozen[k / 2] + 1, true});
    }
    const ListView l(frozen, run);
    std::vector<VertexId> want;
    for (const VertexId y : frozen) {
      bool hidden = false;
      for (const DeltaEntry& e : run) hidden = hidden || (e.neighbor == y && !e.present);
      EXPECT_EQ(l.hides(y), hidden) << "id " << y << ", run of " << run_length;
      if (!hidden) want.push_back(y);
    }
    l.for_each_added([&](VertexId y) { want.push_back(y); });
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids_of(l), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Graphs, ListPasses, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "directed" : "undirected"); });

}  // namespace
}  // namespace brivanta::test_list_passes
