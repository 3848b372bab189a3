#include "brivanta/analytics/weighted_sssp.hpp"
#include "brivanta/graph/weighted_graph.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <tuple>
#include <type_traits>
#include <vector>

#include "plain_graph.hpp"

namespace brivanta::test_weighted_sssp {
namespace {

using SSSP = BasicIncrementalWeightedSSSP<WeightedDynamicGraph>;
using Path = SSSP::Path;
constexpr std::uint64_t kUnreachable = SSSP::unreachable;

using test_support::GraphKind;
using test_support::PlainWeightedGraph;

static_assert(WeightedAnalyticGraph<WeightedDynamicGraph>);

// Bellman-Ford to a fixpoint over the graph's public neighbour lists, with the same rule that
// a path of length unreachable or more is no path.
template <typename G>
std::vector<std::uint64_t> reference_distances(const G& g, VertexId source) {
  std::vector<std::uint64_t> dist(g.vertex_count(), kUnreachable);
  if (source >= dist.size()) return dist;
  dist[source] = 0;
  for (bool changed = true; changed;) {
    changed = false;
    for (VertexId x = 0; x < dist.size(); ++x) {
      if (dist[x] == kUnreachable) continue;
      for (const auto& [y, w] : g.neighbors(x)) {
        if (w < kUnreachable - dist[x] && dist[x] + w < dist[y]) {
          dist[y] = dist[x] + w;
          changed = true;
        }
      }
    }
  }
  return dist;
}

std::uint64_t random_weight(std::mt19937_64& rng) {
  switch (rng() % 10) {
    case 0:
      return 0;
    case 1:
      return 0xFFFFFFFFFFFFFFFFull - rng() % 4;
    case 2:
      return kUnreachable / 2 + rng() % 3 - 1;  // two of these reach the cap
    default:
      return 1 + rng() % 50;
  }
}

struct StreamCase {
  const char* name;
  bool directed;
  int insert_only_percent;  // share of batches that stay on the repair path by construction
};

class WeightedSSSPStream : public ::testing::TestWithParam<std::tuple<StreamCase, GraphKind>> {};

// Hubs of a few hundred neighbours put their maps in tree mode, which the small Python graphs
// never reach; every batch is checked against the reference, for two sources, one of them
// beyond the graph until a batch brings it in.
template <typename G>
void stream_matches_reference(const StreamCase& c) {
  std::mt19937_64 rng(c.directed ? 11 : 12);
  const VertexId n = 260;
  // One graph per analytic: an analytic judges a batch against the graph before it.
  G g(n, c.directed);
  G g_outside(n, c.directed);
  {
    WeightedUpdateBatch initial;
    for (VertexId y = 0; y < n; ++y) {
      initial.add(0, y, 1 + rng() % 40);
      initial.add(y, 1, 1 + rng() % 40);
    }
    for (int i = 0; i < 600; ++i) {
      initial.add(rng() % n, rng() % n, random_weight(rng));
    }
    g.apply(initial);
    g_outside.apply(initial);
  }
  if constexpr (std::is_same_v<G, WeightedDynamicGraph>) {
    ASSERT_TRUE(g.out_map(0).is_tree());
  }
  BasicIncrementalWeightedSSSP<G> inside(g, 3);
  BasicIncrementalWeightedSSSP<G> outside(g_outside, n + 5);
  for (int round = 0; round < 120; ++round) {
    WeightedUpdateBatch b;
    const int events = 1 + static_cast<int>(rng() % 12);
    const bool insert_only = static_cast<int>(rng() % 100) < c.insert_only_percent;
    const VertexId range = static_cast<VertexId>(g.vertex_count());
    if (round % 10 == 9) {
      // New vertices, reached only over the new edge (or not at all, when directed).
      b.add(static_cast<VertexId>(rng() % range), range + 3, random_weight(rng));
    }
    for (int i = 0; i < events; ++i) {
      const VertexId u = rng() % 4 == 0 ? (rng() % 2 == 0 ? 0 : 1) : rng() % range;
      const VertexId v = rng() % range;
      if (!insert_only && rng() % 4 == 0) {
        b.remove(u, v);
      } else if (insert_only) {
        const auto w = g.weight(u, v);
        b.add(u, v, w ? *w - std::min<std::uint64_t>(*w, rng() % 3) : random_weight(rng));
      } else {
        b.add(u, v, random_weight(rng));
      }
    }
    inside.apply(b);
    outside.apply(b);
    ASSERT_EQ(g.neighbors(0), g_outside.neighbors(0));
    ASSERT_EQ(inside.distances(), reference_distances(g, 3)) << "round " << round;
    ASSERT_EQ(outside.distances(), reference_distances(g_outside, n + 5)) << "round " << round;
  }
  EXPECT_GT(g_outside.vertex_count(), n + 5);
}

TEST_P(WeightedSSSPStream, MatchesReferenceAfterEveryBatch) {
  const auto& [c, kind] = GetParam();
  if (kind == GraphKind::store) {
    stream_matches_reference<WeightedDynamicGraph>(c);
  } else {
    stream_matches_reference<PlainWeightedGraph>(c);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WeightedSSSPStream,
                         ::testing::Combine(::testing::Values(StreamCase{"directed_mixed", true, 50},
                                                              StreamCase{"undirected_mixed", false, 50},
                                                              StreamCase{"directed_repair", true, 100},
                                                              StreamCase{"undirected_repair", false, 100}),
                                            test_support::both_graph_kinds()),
                         [](const auto& info) { return test_support::case_and_graph_name(info); });

TEST(WeightedSSSP, GraphGrownBehindTheAnalytic) {
  // 0 -2-> 1; then 1 -3-> 4 arrives directly on the graph, not through the analytic.
  WeightedDynamicGraph g(2, true);
  WeightedUpdateBatch first;
  first.add(0, 1, 2);
  g.apply(first);
  SSSP s(g, 0);
  WeightedUpdateBatch direct;
  direct.add(1, 4, 3);
  g.apply(direct);
  EXPECT_EQ(s.distances(), (std::vector<std::uint64_t>{0, 2}));
  // A later repair batch extends the array, but only relaxes its own events: 4 stays unseen.
  WeightedUpdateBatch through;
  through.add(0, 2, 7);
  s.apply(through);
  EXPECT_EQ(s.distances(), (std::vector<std::uint64_t>{0, 2, 7, kUnreachable, kUnreachable}));
  s.recompute();
  EXPECT_EQ(s.distances(), reference_distances(g, 0));
  EXPECT_EQ(s.distances()[4], 5u);
}

// A plain Dijkstra over the graph's neighbour lists: settled set, no decrease-key.
template <typename G>
std::vector<std::uint64_t> dijkstra(const G& g, VertexId source) {
  std::vector<std::uint64_t> dist(g.vertex_count(), kUnreachable);
  if (source >= dist.size()) return dist;
  std::vector<bool> done(dist.size(), false);
  using Item = std::pair<std::uint64_t, VertexId>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
  heap.emplace(0, source);
  while (!heap.empty()) {
    const auto [d, x] = heap.top();
    heap.pop();
    if (done[x]) continue;
    done[x] = true;
    dist[x] = d;
    for (const auto& [y, w] : g.neighbors(x)) {
      if (!done[y] && w < kUnreachable - d) heap.emplace(d + w, y);
    }
  }
  return dist;
}

WeightedUpdateBatch batch_of(std::initializer_list<std::pair<VertexId, VertexId>> removals) {
  WeightedUpdateBatch b;
  for (const auto& [u, v] : removals) b.remove(u, v);
  return b;
}

enum class Stream { removals, raises, window, mixed };

struct RaiseCase {
  const char* name;
  bool directed;
  Stream stream;
  std::uint64_t max_weight;  // small maxima give many ties and zero-weight cycles
};

class WeightedSSSPRaises : public ::testing::TestWithParam<std::tuple<RaiseCase, GraphKind>> {};

// Streams that lengthen paths, checked after every batch against a from-scratch Dijkstra. The
// graph has hubs (tree-mode maps), a zero-weight cycle through the source's neighbourhood,
// self-loops and weights near the distance cap; batches remove tree and non-tree edges, raise
// weights, remove and re-add edges, and slide a window over the inserted edges. The analytic
// must take the local repair for most batches and the full computation for some.
template <typename G>
void raises_match_dijkstra(const RaiseCase& c) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(c.stream) * 2 + c.directed);
  const VertexId n = 400;
  G g(n, c.directed);
  auto weight = [&]() -> std::uint64_t {
    switch (rng() % 16) {
      case 0:
        return 0;
      case 1:
        return kUnreachable / 2 + rng() % 3 - 1;  // two of these reach the cap
      case 2:
        return 0xFFFFFFFFFFFFFFFFull - rng() % 2;
      default:
        return 1 + rng() % c.max_weight;
    }
  };
  std::deque<std::pair<VertexId, VertexId>> window;  // inserted edges, oldest first
  auto insert_random = [&](WeightedUpdateBatch& b) {
    const VertexId u = rng() % 8 == 0 ? static_cast<VertexId>(rng() % 3) : rng() % n;
    const VertexId v = rng() % n;
    b.add(u, v, weight());
    window.emplace_back(u, v);
  };
  {
    WeightedUpdateBatch initial;
    for (int i = 0; i < 1600; ++i) insert_random(initial);
    for (VertexId y = 0; y < n; y += 2) initial.add(1, y, 1 + rng() % 6);  // a hub
    for (VertexId x = 0; x < 6; ++x) initial.add(x, (x + 1) % 6, 0);     // a zero cycle
    for (VertexId x = 0; x < n; x += 37) initial.add(x, x, rng() % 3);     // self-loops
    g.apply(initial);
  }
  if constexpr (std::is_same_v<G, WeightedDynamicGraph>) {
    ASSERT_TRUE(g.out_map(1).is_tree());
  }
  BasicIncrementalWeightedSSSP<G> sssp(g, 0);
  int local = 0;
  int full = 0;
  for (int round = 0; round < 150; ++round) {
    WeightedUpdateBatch b;
    const int k = 1 + static_cast<int>(rng() % (round % 7 == 0 ? 40 : 6));
    // Edges on shortest paths, so that removals and raises hit the tree as often as not.
    std::vector<std::pair<VertexId, VertexId>> tree;
    const std::vector<std::uint64_t> d = sssp.distances();
    for (int tries = 0; tries < 4 * k; ++tries) {
      const VertexId x = rng() % n;
      if (d[x] == kUnreachable) continue;
      for (const auto& [y, w] : g.neighbors(x)) {
        if (y != x && w < kUnreachable - d[x] && d[x] + w == d[y]) tree.emplace_back(x, y);
      }
    }
    auto some_edge = [&]() -> std::pair<VertexId, VertexId> {
      if (!tree.empty() && rng() % 3 != 0) return tree[rng() % tree.size()];
      return {static_cast<VertexId>(rng() % n), static_cast<VertexId>(rng() % n)};
    };
    for (int i = 0; i < k; ++i) {
      switch (c.stream) {
        case Stream::removals: {
          const auto [x, y] = some_edge();
          b.remove(x, y);
          if (rng() % 8 == 0) b.add(x, y, weight());  // removed and set again
          break;
        }
        case Stream::raises: {
          const auto [x, y] = some_edge();
          const auto w = g.weight(x, y);
          b.update(x, y, w ? *w + rng() % 4 : weight());
          break;
        }
        case Stream::window:
          insert_random(b);
          if (!window.empty()) {
            b.remove(window.front().first, window.front().second);
            window.pop_front();
          }
          break;
        case Stream::mixed: {
          const auto [x, y] = some_edge();
          switch (rng() % 4) {
            case 0:
              b.remove(x, y);
              break;
            case 1:
              b.update(x, y, weight());
              break;
            case 2:
              b.add(x, y, 0);
              b.add(x, y, weight());  // a repeat whose first weight is smaller
              break;
            default:
              insert_random(b);
          }
        }
      }
    }
    if (round % 25 == 24) b.add(static_cast<VertexId>(rng() % n), n + round, weight());  // growth
    if (round % 50 == 20) {
      // Cut the source off (past the fallback fraction), then connect it again.
      for (const auto& [y, w] : g.neighbors(0)) b.remove(0, y);
      b.add(1, 0, 1);
    }
    if (round % 50 == 21) b.add(0, 1, 1);
    sssp.apply(b);
    ASSERT_EQ(sssp.distances(), dijkstra(g, 0)) << "round " << round;
    (sssp.last_path() == BasicIncrementalWeightedSSSP<G>::Path::full ? full : local) += 1;
  }
  EXPECT_GT(local, 100);
  EXPECT_GT(full, 0);
}

TEST_P(WeightedSSSPRaises, MatchesDijkstraAfterEveryBatch) {
  const auto& [c, kind] = GetParam();
  if (kind == GraphKind::store) {
    raises_match_dijkstra<WeightedDynamicGraph>(c);
  } else {
    raises_match_dijkstra<PlainWeightedGraph>(c);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, WeightedSSSPRaises,
    ::testing::Combine(::testing::Values(RaiseCase{"directed_removals", true, Stream::removals, 20},
                                         RaiseCase{"undirected_removals", false, Stream::removals, 20},
                                         RaiseCase{"directed_raises_ties", true, Stream::raises, 2},
                                         RaiseCase{"undirected_raises_ties", false, Stream::raises, 2},
                                         RaiseCase{"directed_window", true, Stream::window, 20},
                                         RaiseCase{"undirected_window_ties", false, Stream::window, 3},
                                         RaiseCase{"directed_mixed_ties", true, Stream::mixed, 3},
                                         RaiseCase{"undirected_mixed", false, Stream::mixed, 50}),
                       test_support::both_graph_kinds()),
    [](const auto& info) { return test_support::case_and_graph_name(info); });

// A path 0 - 1 - 2 - ... with a bypass 0 - 5 of the same length as 0 - 1 - ... - 5: removing
// (0, 1) orphans 1 to 4 only, and 5 and everything beyond keep their distances over the tie.
TEST(WeightedSSSP, TiesKeepTheirDistanceAndLargeLossesFallBack) {
  for (const bool directed : {false, true}) {
    const VertexId n = 1000;
    WeightedDynamicGraph g(n, directed);
    WeightedUpdateBatch path;
    for (VertexId x = 0; x + 1 < n; ++x) path.add(x, x + 1, 2);
    path.add(0, 5, 10);
    g.apply(path);
    SSSP sssp(g, 0);
    sssp.apply(batch_of({{0, 1}}));
    EXPECT_EQ(sssp.last_path(), Path::local_repair) << directed;
    EXPECT_EQ(sssp.distances(), dijkstra(g, 0));
    EXPECT_EQ(sssp.distances()[5], 10u);
    EXPECT_EQ(sssp.distances()[1], directed ? kUnreachable : 18u);
    // Without the bypass everything beyond 5 is orphaned: past the fallback fraction.
    sssp.apply(batch_of({{0, 5}}));
    EXPECT_EQ(sssp.last_path(), Path::full);
    EXPECT_EQ(sssp.distances(), dijkstra(g, 0));
    // And the analytic repairs locally again afterwards.
    WeightedUpdateBatch back;
    back.add(0, 1, 2);
    back.remove(500, 501);
    sssp.apply(back);
    EXPECT_EQ(sssp.last_path(), Path::local_repair);
    EXPECT_EQ(sssp.distances(), dijkstra(g, 0));
  }
}

// Source 7 over a graph of 3 vertices; a removal names 7 and brings the source into range.
TEST(WeightedSSSP, RemovalThatBringsTheSourceIn) {
  WeightedDynamicGraph g(3, true);
  SSSP sssp(g, 7);
  sssp.apply(batch_of({{7, 0}}));
  EXPECT_EQ(sssp.last_path(), Path::local_repair);
  std::vector<std::uint64_t> expected(8, kUnreachable);
  expected[7] = 0;
  EXPECT_EQ(sssp.distances(), expected);
  WeightedUpdateBatch b;
  b.add(7, 1, 3);
  b.remove(2, 2);
  sssp.apply(b);
  EXPECT_EQ(sssp.distances(), dijkstra(g, 7));
}

// An analytic that missed changes gives what a missed batch always gave: an insert-only batch
// is repaired from its stale distances, a lengthening batch ends in a full computation, and
// only then does the local repair come back.
TEST(WeightedSSSP, MissedBatchesKeepTheOldPaths) {
  WeightedDynamicGraph g(4, false);
  WeightedUpdateBatch edges;
  edges.add(0, 1, 5);
  edges.add(1, 2, 5);
  edges.add(2, 3, 5);
  g.apply(edges);
  SSSP a(g, 0);
  SSSP b(g, 3);
  WeightedUpdateBatch shortcut;
  shortcut.add(0, 3, 1);
  b.apply(shortcut);  // a misses it
  EXPECT_EQ(b.last_path(), Path::insertion_repair);
  WeightedUpdateBatch more;
  more.add(1, 3, 100);
  a.apply(more);  // stale: repaired from [0, 5, 10, 15], the shortcut unseen
  EXPECT_EQ(a.last_path(), Path::insertion_repair);
  EXPECT_EQ(a.distances(), (std::vector<std::uint64_t>{0, 5, 10, 15}));
  a.apply(batch_of({{1, 2}}));  // still stale: full
  EXPECT_EQ(a.last_path(), Path::full);
  EXPECT_EQ(a.distances(), dijkstra(g, 0));
  a.apply(batch_of({{0, 1}}));
  EXPECT_EQ(a.last_path(), Path::local_repair);
  EXPECT_EQ(a.distances(), dijkstra(g, 0));
  b.apply(batch_of({{0, 3}}));  // b missed a's batches
  EXPECT_EQ(b.last_path(), Path::full);
  EXPECT_EQ(b.distances(), dijkstra(g, 3));
  g.apply(edges);  // directly
  b.recompute();
  b.apply(batch_of({{2, 3}}));
  EXPECT_EQ(b.last_path(), Path::local_repair);
  EXPECT_EQ(b.distances(), dijkstra(g, 3));
}

}  // namespace
}  // namespace brivanta::test_weighted_sssp
