#include "brivanta/analytics/bfs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "brivanta/graph/dynamic_graph.hpp"
#include "churn.hpp"
#include "plain_graph.hpp"

namespace brivanta::test_bfs {
namespace {

using test_support::GraphKind;
using test_support::PlainGraph;
using BFS = BasicIncrementalBFS<DynamicGraph>;
using PlainBFS = BasicIncrementalBFS<PlainGraph>;
constexpr std::uint32_t kUnreachable = BFS::unreachable;

// A queue-based search over the graph's public neighbour lists.
template <typename G>
std::vector<std::uint32_t> reference_distances(const G& g, VertexId source) {
  std::vector<std::uint32_t> dist(g.vertex_count(), kUnreachable);
  if (source >= dist.size()) return dist;
  std::deque<VertexId> queue{source};
  dist[source] = 0;
  while (!queue.empty()) {
    const VertexId x = queue.front();
    queue.pop_front();
    for (const VertexId y : g.neighbors(x)) {
      if (dist[y] == kUnreachable) {
        dist[y] = dist[x] + 1;
        queue.push_back(y);
      }
    }
  }
  return dist;
}

DynamicGraph make_graph(std::uint64_t n, std::initializer_list<std::pair<VertexId, VertexId>> edges,
                        bool directed = false) {
  DynamicGraph g(n, directed);
  UpdateBatch b;
  for (const auto& [u, v] : edges) b.add(u, v);
  g.apply(b);
  return g;
}

// 0 - 1 - 2 - ... - 9, undirected; the threshold is floor(10 * 0.35) = 3.
DynamicGraph path_of_ten() {
  return make_graph(10, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}});
}

// The fallback decision shows only through an analytic that is stale on purpose: the edge
// 0-10 reaches the graph behind the analytic's back. A fallback recomputes and so finds vertex
// 10; a local repair touches only the invalidated vertices and leaves 10 unreachable.
TEST(IncrementalBFS, PathFallsBackOnceMoreThanThresholdAreInvalidated) {
  DynamicGraph g = path_of_ten();
  BFS bfs(g, 0);
  g.add_edge(0, 10);
  UpdateBatch cut;
  cut.remove(0, 1);  // invalidates 1, 2, 3, then 4: four exceed the threshold
  bfs.apply(cut);
  std::vector<std::uint32_t> expected(11, kUnreachable);
  expected[0] = 0;
  expected[10] = 1;
  EXPECT_EQ(bfs.distances(), expected);
}

TEST(IncrementalBFS, PathRepairsLocallyAtTheThreshold) {
  DynamicGraph g = path_of_ten();
  BFS bfs(g, 0);
  g.add_edge(0, 10);
  UpdateBatch cut;
  cut.remove(6, 7);  // invalidates 7, 8 and 9: three do not exceed the threshold
  bfs.apply(cut);
  EXPECT_EQ(bfs.distances(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, kUnreachable,
                                                         kUnreachable, kUnreachable, kUnreachable}));
  bfs.recompute();
  EXPECT_EQ(bfs.distances()[10], 1u);
}

TEST(IncrementalBFS, PathWithoutStaleEdgeFallsBackToTheSameAnswer) {
  DynamicGraph g = path_of_ten();
  BFS bfs(g, 0);
  UpdateBatch cut;
  cut.remove(0, 1);
  bfs.apply(cut);
  std::vector<std::uint32_t> expected(10, kUnreachable);
  expected[0] = 0;
  EXPECT_EQ(bfs.distances(), expected);
}

TEST(EdgeKeySet, InsertContainsAndConstantTimeReset) {
  EdgeKeySet set;
  EXPECT_FALSE(set.contains_key(5));  // never reset: empty, no storage
  set.reset(1000);
  std::mt19937_64 rng(3);
  std::vector<std::uint64_t> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back(i < 500 ? rng() : (std::uint64_t{7} << 32) | i);
  for (const std::uint64_t k : keys) EXPECT_TRUE(set.insert_key(k));
  for (const std::uint64_t k : keys) {
    EXPECT_TRUE(set.contains_key(k));
    EXPECT_FALSE(set.insert_key(k));
  }
  EXPECT_FALSE(set.contains_key(0xFFFFFFFFFFFFFFFFull));
  // A smaller reset keeps the storage and forgets every key.
  set.reset(3);
  for (const std::uint64_t k : keys) EXPECT_FALSE(set.contains_key(k));
  EXPECT_TRUE(set.insert_key(keys[7]));
  EXPECT_TRUE(set.contains_key(keys[7]));
  EXPECT_FALSE(set.contains_key(keys[8]));
  // Key 0 and the full-width key are ordinary keys.
  set.reset(0);
  EXPECT_TRUE(set.insert_key(0));
  EXPECT_TRUE(set.insert_key(0xFFFFFFFFFFFFFFFFull));
  EXPECT_TRUE(set.contains_key(0));
}

struct StreamCase {
  const char* name;
  bool directed;
  int delete_percent;
};

class BFSStream : public ::testing::TestWithParam<std::tuple<StreamCase, GraphKind>> {};

// A sparse graph (about two edges per vertex) so that deletions near the source cut off large
// parts; both the fallback and the local repair occur, as the counts at the end confirm. Ids
// beyond the graph and repeated edges within a batch appear regularly.
template <typename G>
void stream_matches_reference(const StreamCase& c) {
  std::mt19937_64 rng(c.directed ? 21 : 22);
  VertexId n = 300;
  G g(n, c.directed);
  {
    UpdateBatch initial;
    for (VertexId y = 1; y < n; ++y) initial.add(rng() % y, y);
    for (int i = 0; i < 300; ++i) initial.add(rng() % n, rng() % n);
    g.apply(initial);
  }
  BasicIncrementalBFS<G> bfs(g, 0);
  int large_increases = 0;  // batches after which over 35% of the distances grew: a fallback
  int small_increases = 0;  // batches that raised some distances, but few
  std::vector<std::uint32_t> before = bfs.distances();
  for (int round = 0; round < 200; ++round) {
    UpdateBatch b;
    const int events = 1 + static_cast<int>(rng() % (round % 20 == 0 ? 40 : 6));
    std::vector<std::pair<VertexId, VertexId>> named;
    for (int i = 0; i < events; ++i) {
      VertexId u = static_cast<VertexId>(rng() % n);
      VertexId v = static_cast<VertexId>(rng() % n);
      if (!named.empty() && rng() % 5 == 0) std::tie(u, v) = named[rng() % named.size()];
      if (rng() % 40 == 0) v = n + static_cast<VertexId>(rng() % 3);
      if (static_cast<int>(rng() % 100) < c.delete_percent) {
        // Deletions favour present edges, most of them close to the source.
        const VertexId x = rng() % 2 == 0 ? static_cast<VertexId>(rng() % 8) : u;
        const std::vector<VertexId> out = g.neighbors(x);
        if (!out.empty()) {
          u = x;
          v = out[rng() % out.size()];
        }
        b.remove(u, v);
      } else {
        b.add(u, v);
      }
      named.emplace_back(u, v);
    }
    bfs.apply(b);
    n = static_cast<VertexId>(g.vertex_count());
    const std::vector<std::uint32_t> expected = reference_distances(g, 0);
    ASSERT_EQ(bfs.distances(), expected) << "round " << round;
    std::uint64_t increased = 0;
    for (std::size_t x = 0; x < before.size(); ++x) increased += expected[x] > before[x];
    if (increased * 100 > before.size() * 35) {
      ++large_increases;
    } else if (increased > 0) {
      ++small_increases;
    }
    before = expected;
    if (round % 50 == 49) test_support::compact(g);
  }
  EXPECT_GT(large_increases, 0);
  EXPECT_GT(small_increases, 0);
}

TEST_P(BFSStream, MatchesReferenceAfterEveryBatch) {
  const auto& [c, kind] = GetParam();
  if (kind == GraphKind::store) {
    stream_matches_reference<DynamicGraph>(c);
  } else {
    stream_matches_reference<PlainGraph>(c);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BFSStream,
                         ::testing::Combine(::testing::Values(StreamCase{"directed", true, 45},
                                                              StreamCase{"undirected", false, 45},
                                                              StreamCase{"undirected_deletions", false, 80}),
                                            test_support::both_graph_kinds()),
                         [](const auto& info) { return test_support::case_and_graph_name(info); });

// Batches applied to the graph directly (growing it, deleting and adding anywhere) leave the
// analytic stale; its own batches must still stay within its arrays, and recompute() restores
// the exact distances. While stale, it repairs by the plain method alone, with no switch to a
// full search (which would make its distances exact where the method leaves them stale): a twin
// over a plain graph, which offers no list passes and so takes the plain method's paths alone,
// fed the same changes, agrees throughout.
TEST(IncrementalBFS, GraphChangedBehindItsBack) {
  for (const bool directed : {false, true}) {
    std::mt19937_64 rng(directed ? 31 : 32);
    DynamicGraph g(50, directed);
    PlainGraph twin(50, directed);
    for (int i = 0; i < 120; ++i) {
      const VertexId u = rng() % 50;
      const VertexId v = rng() % 50;
      UpdateBatch one;
      one.add(u, v);
      g.apply(one);
      twin.apply(one);
    }
    BFS bfs(g, 0);
    PlainBFS plain(twin, 0);
    for (int round = 0; round < 60; ++round) {
      UpdateBatch b;
      const auto range = static_cast<VertexId>(g.vertex_count() + 4);
      const int events = round % 5 == 4 ? 60 : 8;  // some large enough to pass the budget
      for (int i = 0; i < events; ++i) {
        const VertexId u = rng() % range;
        const VertexId v = rng() % range;
        if (rng() % 2 == 0) {
          b.add(u, v);
        } else {
          b.remove(u, v);
        }
      }
      if (round % 2 == 0) {
        g.apply(b);
        twin.apply(b);
      } else {
        bfs.apply(b);
        plain.apply(b);
      }
      ASSERT_LE(bfs.distances().size(), g.vertex_count());
      ASSERT_EQ(bfs.distances(), plain.distances()) << "round " << round;
    }
    bfs.recompute();
    EXPECT_EQ(bfs.distances(), reference_distances(g, 0));
    // Clean working state after all that: the next batch is repaired exactly.
    UpdateBatch b;
    b.remove(0, g.neighbors(0).empty() ? 1 : g.neighbors(0).front());
    b.add(2, 3);
    bfs.apply(b);
    EXPECT_EQ(bfs.distances(), reference_distances(g, 0));
  }
}

TEST(IncrementalBFS, SourceBeyondTheGraphUntilABatchBringsItIn) {
  DynamicGraph g = make_graph(3, {{0, 1}}, true);
  BFS bfs(g, 6);
  EXPECT_EQ(bfs.distances(), std::vector<std::uint32_t>(3, kUnreachable));
  UpdateBatch below;
  below.add(1, 4);  // grows the graph, still short of the source
  bfs.apply(below);
  EXPECT_EQ(bfs.distances(), std::vector<std::uint32_t>(5, kUnreachable));
  UpdateBatch in;
  in.add(6, 0);
  in.add(0, 2);
  bfs.apply(in);
  EXPECT_EQ(bfs.distances(), (std::vector<std::uint32_t>{1, 2, 2, kUnreachable, 3, kUnreachable, 0}));
}

// A graph with one giant component (about sixteen edges per vertex) and batches from one event
// to as many as the graph has vertices: small batches are repaired, the largest go to a full
// search at once, and those between may give up part-way. Every way gives the exact distances,
// and so does the plain method on a twin.
TEST(IncrementalBFS, RepairOrFullSearchByCostOnAGiantComponent) {
  for (const bool directed : {false, true}) {
    std::mt19937_64 rng(directed ? 41 : 42);
    const VertexId n = 2000;
    DynamicGraph g(n, directed);
    PlainGraph twin(n, directed);
    {
      UpdateBatch initial;
      for (int i = 0; i < 16000; ++i) initial.add(rng() % n, rng() % n);
      g.apply(initial);
      g.compact();
      twin.apply(initial);
    }
    BFS bfs(g, 0);
    PlainBFS plain(twin, 0);
    for (int round = 0; round < 60; ++round) {
      static constexpr int kSizes[] = {1, 10, 100, 400, 2000};
      const int events = kSizes[round % 5];
      UpdateBatch b;
      for (int i = 0; i < events; ++i) {
        const VertexId u = static_cast<VertexId>(rng() % n);
        const std::vector<VertexId> out = g.neighbors(u);
        if (rng() % 2 == 0 && !out.empty()) {
          b.remove(u, out[rng() % out.size()]);
        } else {
          b.add(u, static_cast<VertexId>(rng() % n));
        }
      }
      bfs.apply(b);
      plain.apply(b);
      const std::vector<std::uint32_t> expected = reference_distances(g, 0);
      ASSERT_EQ(bfs.distances(), expected) << "round " << round;
      ASSERT_EQ(plain.distances(), expected) << "round " << round;
    }
  }
}

// A full search on graphs whose middle levels hold most of the vertices, so that levels are
// expanded both ways (out-lists from the level, and in-lists of the vertices left), read in
// every layout the store has: compacted lists, lists with pending insertions and tombstones,
// and vertices with lists of their own outside the base index. Self-loops, reciprocal arcs and
// vertices nothing reaches are mixed in.
struct SearchCase {
  const char* name;
  bool directed;
  int degree;  // mean out-degree of the random graph
};

class BFSFullSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(BFSFullSearch, MatchesReferenceInEveryLayout) {
  const SearchCase& c = GetParam();
  std::mt19937_64 rng(c.degree * 7 + c.directed);
  const VertexId n = 1500;
  DynamicGraph g(n + 40, c.directed);  // the last 40 vertices get no edges
  {
    UpdateBatch initial;
    for (int i = 0; i < static_cast<int>(n) * c.degree; ++i) initial.add(rng() % n, rng() % n);
    for (VertexId x = 0; x < 30; ++x) initial.add(x, x);
    g.apply(initial);
  }
  g.compact();
  BFS bfs(g, 3);
  EXPECT_EQ(bfs.distances(), reference_distances(g, 3)) << "compacted";
  for (int round = 0; round < 4; ++round) {
    // Pending changes on many vertices: insertions and tombstones.
    g.apply(test_support::churn_batch(g, rng, n, static_cast<int>(n)));
    if (round == 2) {
      for (VertexId x = 0; x < n; x += 7) g.materialize_vertex(Direction::out, x);
      if (c.directed) {
        for (VertexId x = 3; x < n; x += 5) g.materialize_vertex(Direction::in, x);
      }
    }
    bfs.recompute();
    ASSERT_EQ(bfs.distances(), reference_distances(g, 3)) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Graphs, BFSFullSearch,
                         ::testing::Values(SearchCase{"undirected_sparse", false, 1},
                                           SearchCase{"undirected_dense", false, 12},
                                           SearchCase{"directed_sparse", true, 2},
                                           SearchCase{"directed_dense", true, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brivanta::test_bfs
