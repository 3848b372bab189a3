#include "brivanta/analytics/weighted_sssp.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace brivanta {
namespace {

using SSSP = BasicIncrementalWeightedSSSP<WeightedDynamicGraph>;
constexpr std::uint64_t kUnreachable = SSSP::unreachable;

// Bellman-Ford to a fixpoint over the graph's public neighbour lists, with the same rule that
// a path of length unreachable or more is no path.
std::vector<std::uint64_t> reference_distances(const WeightedDynamicGraph& g, VertexId source) {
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

class WeightedSSSPStream : public ::testing::TestWithParam<StreamCase> {};

// Hubs of a few hundred neighbours put their maps in tree mode, which the small Python graphs
// never reach; every batch is checked against the reference, for two sources, one of them
// beyond the graph until a batch brings it in.
TEST_P(WeightedSSSPStream, MatchesReferenceAfterEveryBatch) {
  const StreamCase& c = GetParam();
  std::mt19937_64 rng(c.directed ? 11 : 12);
  const VertexId n = 260;
  // One graph per analytic: an analytic judges a batch against the graph before it.
  WeightedDynamicGraph g(n, c.directed);
  WeightedDynamicGraph g_outside(n, c.directed);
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
  ASSERT_TRUE(g.out_edges(0).is_tree());
  SSSP inside(g, 3);
  SSSP outside(g_outside, n + 5);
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

INSTANTIATE_TEST_SUITE_P(Kinds, WeightedSSSPStream,
                         ::testing::Values(StreamCase{"directed_mixed", true, 50},
                                           StreamCase{"undirected_mixed", false, 50},
                                           StreamCase{"directed_repair", true, 100},
                                           StreamCase{"undirected_repair", false, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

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

}  // namespace
}  // namespace brivanta
