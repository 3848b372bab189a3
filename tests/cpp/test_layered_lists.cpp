// The whole-graph degree pass against the graph's own per-vertex answers, over every layout a
// list can take: frozen across several chunks, with pending insertions and tombstones, as an
// override array, and for vertices the frozen layer does not cover.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brivanta/analytics/layered_lists.hpp"
#include "churn.hpp"

namespace brivanta {
namespace {

std::vector<std::uint64_t> degrees_by_pass(const DynamicGraph& g, Direction d) {
  std::vector<std::uint64_t> got;
  VertexId expected_next = 0;
  detail::for_each_degree(g, d, [&](VertexId x, std::uint64_t k) {
    EXPECT_EQ(x, expected_next++);  // every vertex once, ascending
    got.push_back(k);
  });
  return got;
}

std::vector<std::uint64_t> degrees_by_walk(const DynamicGraph& g, Direction d) {
  std::vector<std::uint64_t> want(g.vertex_count(), 0);
  for (VertexId x = 0; x < g.vertex_count(); ++x) {
    if (d == Direction::out) {
      g.for_each_out_neighbor(x, [&](VertexId) { ++want[x]; });
    } else {
      g.for_each_in_neighbor(x, [&](VertexId) { ++want[x]; });
    }
  }
  return want;
}

class LayeredDegrees : public ::testing::TestWithParam<bool> {};

TEST_P(LayeredDegrees, PassGivesEveryVertexItsCurrentDegree) {
  const bool directed = GetParam();
  std::mt19937_64 rng(directed ? 41 : 42);
  const VertexId n = 2 * 4096 + 777;
  DynamicGraph g(n, directed);
  UpdateBatch initial;
  for (VertexId i = 0; i < 3 * n; ++i) initial.add(rng() % n, rng() % n);
  for (VertexId x = 100; x < 200; ++x) initial.add(x, x);  // self-loops count once
  g.apply(initial);
  g.compact();
  for (int round = 0; round < 4; ++round) {
    // Round 1: pending changes of both kinds, some emptying a list; round 2: override arrays;
    // round 3: vertices beyond the frozen layer, with and without edges.
    if (round == 1) {
      // Small enough that no chunk reaches the share of changes that has it rewritten.
      g.apply(test_support::churn_batch(g, rng, n, static_cast<int>(n / 8)));
      UpdateBatch empty_out;
      for (const VertexId y : g.neighbors(7)) empty_out.remove(7, y);
      g.apply(empty_out);
    }
    if (round == 2) {
      ASSERT_GT(g.delta(Direction::out).live_entries, n / 16);
      for (VertexId x = 0; x < n; x += 11) g.materialize_vertex(Direction::out, x);
      if (directed) {
        for (VertexId x = 3; x < n; x += 13) g.materialize_vertex(Direction::in, x);
      }
    }
    if (round == 3) {
      UpdateBatch grow;
      grow.add(5, n + 40);
      grow.add(n + 50, 9);
      g.apply(grow);
    }
    for (const Direction d : {Direction::out, Direction::in}) {
      SCOPED_TRACE("round " + std::to_string(round) + (d == Direction::out ? " out" : " in"));
      EXPECT_EQ(degrees_by_pass(g, d), degrees_by_walk(g, d));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Graphs, LayeredDegrees, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "directed" : "undirected"); });

}  // namespace
}  // namespace brivanta
