#include "brivanta/analytics/connectivity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "brivanta/graph/dynamic_graph.hpp"
#include "plain_graph.hpp"

namespace brivanta::test_connectivity {
namespace {

using test_support::GraphKind;
using test_support::PlainGraph;

// Weak components by a plain search over the public neighbour lists, the in-lists found by
// scanning every out-list: the smallest vertex of each component for every vertex.
std::vector<VertexId> reference_components(const PlainGraph& g) {
  const VertexId n = static_cast<VertexId>(g.vertex_count());
  std::vector<std::vector<VertexId>> links(n);
  for (VertexId x = 0; x < n; ++x) {
    for (const VertexId y : g.neighbors(x)) {
      links[x].push_back(y);
      links[y].push_back(x);
    }
  }
  std::vector<VertexId> smallest(n, n);
  for (VertexId s = 0; s < n; ++s) {
    if (smallest[s] != n) continue;
    std::vector<VertexId> stack{s};
    smallest[s] = s;
    while (!stack.empty()) {
      const VertexId x = stack.back();
      stack.pop_back();
      for (const VertexId y : links[x]) {
        if (smallest[y] == n) {
          smallest[y] = s;
          stack.push_back(y);
        }
      }
    }
  }
  return smallest;
}

std::uint64_t count_components(const std::vector<VertexId>& smallest) {
  std::uint64_t c = 0;
  for (VertexId x = 0; x < smallest.size(); ++x) c += smallest[x] == x;
  return c;
}

// Everything the analytic answers, against the reference components of `model`: labels that
// partition the vertices as the components do, sizes, the count, connected() on every pair, and
// vertices past the graph as isolated ones with labels of their own.
template <typename G>
void expect_matches(const BasicConnectivity<G>& c, const PlainGraph& model) {
  const std::vector<VertexId> smallest = reference_components(model);
  const VertexId n = static_cast<VertexId>(smallest.size());
  std::map<VertexId, VertexId> label_of;  // reference component -> label
  std::map<VertexId, VertexId> component_of;  // label -> reference component
  std::vector<std::uint64_t> size(n, 0);
  for (VertexId x = 0; x < n; ++x) ++size[smallest[x]];
  for (VertexId x = 0; x < n; ++x) {
    const VertexId label = c.component(x);
    ASSERT_EQ(label_of.emplace(smallest[x], label).first->second, label) << "vertex " << x;
    ASSERT_EQ(component_of.emplace(label, smallest[x]).first->second, smallest[x]) << "vertex " << x;
    ASSERT_EQ(c.component_size(x), size[smallest[x]]) << "vertex " << x;
  }
  ASSERT_EQ(c.component_count(), count_components(smallest));
  for (VertexId x = 0; x < n; ++x) {
    for (VertexId y = 0; y < n; ++y) ASSERT_EQ(c.connected(x, y), smallest[x] == smallest[y]) << x << "," << y;
  }
  for (const VertexId beyond : {n, n + 5}) {
    EXPECT_TRUE(c.connected(beyond, beyond));
    EXPECT_FALSE(n > 0 && c.connected(0, beyond));
    EXPECT_EQ(c.component_size(beyond), 1u);
    EXPECT_EQ(component_of.count(c.component(beyond)), 0u);
  }
}

// The merges and splits of a batch, its events taken one at a time on a copy of the model.
std::pair<std::uint64_t, std::uint64_t> reference_merges_and_splits(PlainGraph& model, const UpdateBatch& batch) {
  std::uint64_t merges = 0, splits = 0;
  for (const EdgeUpdate& e : batch) {
    const std::uint64_t n_before = model.vertex_count();
    std::vector<VertexId> before = reference_components(model);
    model.apply_event(e);
    const std::vector<VertexId> after = reference_components(model);
    if (e.insert && e.u < n_before && e.v < n_before && before[e.u] != before[e.v]) ++merges;
    const std::uint64_t grown = model.vertex_count() - n_before;
    if (!e.insert && count_components(after) > count_components(before) + grown) ++splits;
  }
  model.finish_batch();
  return {merges, splits};
}

struct StreamCase {
  const char* name;
  bool directed;
  int delete_percent;
  int batch_size;
  int edge_pool;  // events draw their edges from this many pairs, so that they repeat
};

class ConnectivityStream : public ::testing::TestWithParam<std::tuple<StreamCase, GraphKind>> {};

// Sparse random graphs near the point where a giant component forms, so that deletions split
// components and insertions merge them; edges come from a pool, so that a batch deletes edges it
// inserted and inserts edges it deleted; some events name ids beyond the graph, some are
// self-loops. Every batch is checked against a plain search, and its merges and splits against
// its events taken one at a time.
template <typename G>
void stream_matches_reference(const StreamCase& c) {
  std::mt19937_64 rng(c.delete_percent * 31 + c.batch_size + c.directed + c.edge_pool);
  VertexId n = 40;
  G g(n, c.directed);
  PlainGraph model(n, c.directed);
  std::vector<std::pair<VertexId, VertexId>> pool;
  for (int i = 0; i < c.edge_pool; ++i) pool.emplace_back(rng() % n, rng() % n);
  {
    UpdateBatch initial;
    for (int i = 0; i < c.edge_pool / 2; ++i) initial.add(pool[i].first, pool[i].second);
    g.apply(initial);
    model.apply(initial);
  }
  BasicConnectivity<G> conn(g);
  ASSERT_NO_FATAL_FAILURE(expect_matches(conn, model));
  // Every event costs the reference two searches: fewer rounds of the large batches.
  const int rounds = std::min(60, 2000 / c.batch_size);
  for (int round = 0; round < rounds; ++round) {
    UpdateBatch batch;
    for (int i = 0; i < c.batch_size; ++i) {
      auto [u, v] = pool[rng() % pool.size()];
      if (rng() % 2) std::swap(u, v);
      if (rng() % 50 == 0) v = static_cast<VertexId>(model.vertex_count() + rng() % 2);
      if (rng() % 40 == 0) v = u;
      static_cast<int>(rng() % 100) < c.delete_percent ? batch.remove(u, v) : batch.add(u, v);
    }
    conn.apply(batch);
    const auto [merges, splits] = reference_merges_and_splits(model, batch);
    ASSERT_NO_FATAL_FAILURE(expect_matches(conn, model)) << "round " << round;
    ASSERT_EQ(conn.last_merges(), merges) << "round " << round;
    ASSERT_EQ(conn.last_splits(), splits) << "round " << round;
  }
}

TEST_P(ConnectivityStream, MatchesReferenceAfterEveryBatch) {
  const auto& [c, kind] = GetParam();
  if (kind == GraphKind::store) {
    stream_matches_reference<DynamicGraph>(c);
  } else {
    stream_matches_reference<PlainGraph>(c);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ConnectivityStream,
    ::testing::Combine(::testing::Values(StreamCase{"undirected_single_events", false, 50, 1, 60},
                                         StreamCase{"undirected_mixed", false, 50, 6, 60},
                                         StreamCase{"undirected_repeated_edges", false, 50, 12, 12},
                                         StreamCase{"undirected_mostly_deletes", false, 75, 8, 80},
                                         StreamCase{"undirected_large_batches", false, 45, 150, 90},
                                         StreamCase{"directed_mixed", true, 50, 6, 60},
                                         StreamCase{"directed_repeated_edges", true, 50, 12, 12},
                                         StreamCase{"directed_large_batches", true, 45, 150, 90}),
                       test_support::both_graph_kinds()),
    [](const auto& info) { return test_support::case_and_graph_name(info); });

// A long cycle with a few chords: its forest is made of long paths, and a batch of many
// deletions cuts them into large pieces, walking more vertices than rebuilding the forest reads;
// the rest of such a batch is counted offline and the forest built again. Answers and counts
// must not tell the two apart, and the labels are then a construction's: each component's
// smallest vertex. Batches of `events` events over a cycle of n vertices: a hundred-odd go
// offline part-way (after their first events, or within a cut that walks too far), a thousand
// or more on a small graph from their first event.
template <typename G>
void costly_batches_match_reference(bool directed, VertexId n, int events, int rounds) {
  std::mt19937_64 rng(5);
  G g(n, directed);
  PlainGraph model(n, directed);
  UpdateBatch ring;
  for (VertexId x = 0; x < n; ++x) ring.add(x, (x + 1) % n);
  for (int i = 0; i < 6; ++i) ring.add(rng() % n, rng() % n);
  g.apply(ring);
  model.apply(ring);
  BasicConnectivity<G> conn(g);
  bool rebuilt = false;
  for (int round = 0; round < rounds; ++round) {
    UpdateBatch batch;
    for (int i = 0; i < events; ++i) {
      const VertexId x = rng() % n;
      const VertexId y = rng() % 4 == 0 ? static_cast<VertexId>(rng() % n) : (x + 1) % n;
      rng() % 3 == 0 ? batch.add(x, y) : batch.remove(x, y);
    }
    conn.apply(batch);
    const auto [merges, splits] = reference_merges_and_splits(model, batch);
    ASSERT_NO_FATAL_FAILURE(expect_matches(conn, model)) << "round " << round;
    ASSERT_EQ(conn.last_merges(), merges) << "round " << round;
    ASSERT_EQ(conn.last_splits(), splits) << "round " << round;
    if (conn.last_offline()) {
      rebuilt = true;
      const std::vector<VertexId> smallest = reference_components(model);
      for (VertexId x = 0; x < n; ++x) ASSERT_EQ(conn.component(x), smallest[x]) << "round " << round;
    }
  }
  EXPECT_TRUE(rebuilt);
}

TEST(Connectivity, CostlyBatchesMatchTheReference) {
  for (const bool directed : {false, true}) {
    costly_batches_match_reference<DynamicGraph>(directed, 300, 120, 8);
    costly_batches_match_reference<PlainGraph>(directed, 300, 120, 8);
    costly_batches_match_reference<DynamicGraph>(directed, 1000, 1500, 2);
  }
}

// A path cut in the middle: the walk would visit the whole path before one side is done, more
// than a construction costs, so it is given up half-way and the forest built again; an event
// before it in the batch keeps its count.
TEST(Connectivity, ACutThatWalksTooFarIsGivenUp) {
  constexpr VertexId n = 1000;
  DynamicGraph g(n);
  UpdateBatch path;
  for (VertexId x = 0; x + 1 < n; ++x) path.add(x, x + 1);
  g.apply(path);
  BasicConnectivity<DynamicGraph> conn(g);
  UpdateBatch cut;
  cut.remove(499, 500);
  conn.apply(cut);
  EXPECT_TRUE(conn.last_offline());
  EXPECT_EQ(conn.last_splits(), 1u);
  EXPECT_LT(conn.last_searched_vertices(), n + n * 3 / 4);  // part of the walk, then n
  EXPECT_EQ(conn.component(10), 0u);
  EXPECT_EQ(conn.component(700), 500u);
  EXPECT_EQ(conn.component_size(700), n / 2);
  UpdateBatch again;
  again.add(499, 500);
  again.remove(600, 601);
  again.remove(300, 301);
  conn.apply(again);
  EXPECT_TRUE(conn.last_offline());
  EXPECT_EQ(conn.last_merges(), 1u);
  EXPECT_EQ(conn.last_splits(), 2u);
  EXPECT_EQ(conn.component_count(), 3u);
  EXPECT_EQ(conn.component_size(0), 301u);
  EXPECT_EQ(conn.component_size(400), 300u);
  EXPECT_EQ(conn.component(999), 601u);
}

// A path: the forest is the path itself, and cutting it near an end must cost the short side,
// not the long one, from whichever end the tree hangs.
TEST(Connectivity, CuttingAPathCostsTheShorterSide) {
  constexpr VertexId n = 20000;
  DynamicGraph g(n);
  UpdateBatch path;
  for (VertexId x = 0; x + 1 < n; ++x) path.add(x, x + 1);
  g.apply(path);
  BasicConnectivity<DynamicGraph> conn(g);
  for (const auto& [u, v] : {std::pair<VertexId, VertexId>{0, 1}, {n - 2, n - 1}, {2, 3}, {n - 5, n - 4}}) {
    UpdateBatch cut;
    cut.remove(u, v);
    conn.apply(cut);
    EXPECT_EQ(conn.last_splits(), 1u);
    EXPECT_LE(conn.last_searched_vertices(), 8u) << u << "-" << v;
  }
  EXPECT_EQ(conn.component_count(), 5u);
  EXPECT_EQ(conn.component_size(10), n - 7);  // 0, n - 1, 1 and 2, n - 4 to n - 2 are cut off
}

// Edges gained and lost behind the analytic's back are not seen: its answers stay those of the
// graph it knew, a batch through it still keeps its answers coherent, and recompute() makes them
// exact.
TEST(Connectivity, ChangesBehindItsBackWaitForRecompute) {
  for (const bool directed : {false, true}) {
    DynamicGraph g(6, directed);
    PlainGraph model(6, directed);
    UpdateBatch start;
    for (const auto& [u, v] : {std::pair<VertexId, VertexId>{0, 1}, {1, 2}, {3, 4}}) start.add(u, v);
    g.apply(start);
    model.apply(start);
    BasicConnectivity<DynamicGraph> conn(g);
    UpdateBatch behind;
    behind.remove(1, 2);
    behind.add(2, 3);
    behind.add(8, 9);
    g.apply(behind);
    model.apply(behind);
    EXPECT_TRUE(conn.connected(0, 2));
    EXPECT_FALSE(conn.connected(2, 3));
    EXPECT_FALSE(conn.connected(8, 9));
    EXPECT_EQ(conn.component_count(), 3u + 4u);  // the forest's 3, and 4 vertices past it
    UpdateBatch through;
    through.remove(0, 1);
    through.add(4, 5);
    conn.apply(through);
    model.apply(through);
    std::uint64_t total = 0;
    std::map<VertexId, std::uint64_t> members;
    for (VertexId x = 0; x < g.vertex_count(); ++x) ++members[conn.component(x)];
    for (const auto& [label, size] : members) total += size;
    EXPECT_EQ(total, g.vertex_count());
    EXPECT_EQ(conn.component_count(), members.size());
    for (VertexId x = 0; x < g.vertex_count(); ++x) EXPECT_EQ(conn.component_size(x), members[conn.component(x)]);
    conn.recompute();
    expect_matches(conn, model);
  }
}

}  // namespace
}  // namespace brivanta::test_connectivity
