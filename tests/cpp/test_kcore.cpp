#include "brivanta/analytics/kcore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "brivanta/graph/dynamic_graph.hpp"
#include "core_reference.hpp"
#include "plain_graph.hpp"

namespace brivanta::test_kcore {
namespace {

using test_support::GraphKind;
using test_support::PlainGraph;
using KCore = BasicIncrementalKCore<DynamicGraph>;

using test_support::reference_cores;

UpdateBatch inserts(std::initializer_list<std::pair<VertexId, VertexId>> edges) {
  UpdateBatch b;
  for (const auto& [u, v] : edges) b.add(u, v);
  return b;
}

using Cores = std::vector<std::uint32_t>;

TEST(KCore, SmallGraphs) {
  DynamicGraph empty;
  EXPECT_EQ(KCore(empty).core(), Cores{});
  EXPECT_EQ(KCore(empty).last_repaired_vertices(), 0u);

  // Triangle 0-1-2 with pendant 3 on 0; vertex 4 isolated; 5 carries only a self-loop.
  DynamicGraph g(6);
  g.apply(inserts({{0, 1}, {1, 2}, {2, 0}, {0, 3}, {5, 5}}));
  KCore kc(g);
  EXPECT_EQ(kc.core(), (Cores{2, 2, 2, 1, 0, 1}));
  EXPECT_EQ(kc.last_repaired_vertices(), 6u);
}

TEST(KCore, BatchRepeelsOnlyTheComponentsItTouches) {
  DynamicGraph g(3);
  KCore kc(g);
  kc.apply(inserts({{0, 5}}));  // grows to 6: 3 and 4 are new, untouched and 0
  EXPECT_EQ(kc.core(), (Cores{1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(kc.last_repaired_vertices(), 2u);

  // A five-clique on 0..4 and an edge 5-6; deleting a clique edge drops everything to 3.
  DynamicGraph h(7);
  UpdateBatch clique;
  for (VertexId a = 0; a < 5; ++a) {
    for (VertexId b = a + 1; b < 5; ++b) clique.add(a, b);
  }
  clique.add(5, 6);
  h.apply(clique);
  KCore kh(h);
  EXPECT_EQ(kh.core(), (Cores{4, 4, 4, 4, 4, 1, 1}));
  UpdateBatch cut;
  cut.remove(1, 3);
  kh.apply(cut);
  EXPECT_EQ(kh.core(), (Cores{3, 3, 3, 3, 3, 1, 1}));
  EXPECT_EQ(kh.last_repaired_vertices(), 5u);
  kh.apply(UpdateBatch{});
  EXPECT_EQ(kh.last_repaired_vertices(), 0u);
  EXPECT_EQ(h.version(), 2u);
}

TEST(KCore, StaleAfterOutsideChangesUntilRecompute) {
  for (const bool directed : {false, true}) {
    DynamicGraph g(4, directed);
    KCore kc(g);
    g.apply(inserts({{0, 1}, {1, 2}, {2, 0}, {7, 8}}));  // behind the analytic's back
    EXPECT_EQ(kc.core(), (Cores{0, 0, 0, 0}));
    // A batch that touches only the far component must not read beyond what it covers.
    kc.apply(inserts({{8, 9}}));
    EXPECT_EQ(kc.core().size(), 10u);
    if (!directed) {
      EXPECT_EQ(kc.core()[0], 0u);  // component 0-1-2 still unseen
    }
    kc.recompute();
    EXPECT_EQ(kc.core(), reference_cores(g));
    EXPECT_EQ(kc.last_repaired_vertices(), 10u);
    // In step again: the next batch is repaired against the whole graph as it stands.
    UpdateBatch cut;
    cut.remove(1, 2);
    kc.apply(cut);
    EXPECT_EQ(kc.core(), reference_cores(g));
    if (!directed) {
      EXPECT_EQ(kc.last_repaired_vertices(), 3u);
    }
  }

  // The touched component outweighs the untouched one, which is then peeled along with it
  // rather than copied out: its stale entries must still stand, and it is not counted.
  DynamicGraph g(8);
  KCore kc(g);
  UpdateBatch behind;
  for (VertexId a = 0; a < 5; ++a) {
    for (VertexId b = a + 1; b < 5; ++b) behind.add(a, b);
  }
  behind.add(5, 6);
  behind.add(6, 7);
  behind.add(7, 5);
  g.apply(behind);
  kc.apply(inserts({{0, 1}}));  // present already: changes nothing but touches the clique
  EXPECT_EQ(kc.core(), (Cores{4, 4, 4, 4, 4, 0, 0, 0}));
  EXPECT_EQ(kc.last_repaired_vertices(), 5u);
}

// A batch whose graph step fails part-way (growth to an id that cannot fit) leaves the core
// numbers as they were, although the events before the failing one stay in the graph; the
// analytic is then out of step, so the next batch peels only what it touches, and recompute()
// brings everything back.
TEST(KCore, FailedBatchLeavesCoreNumbersAndFallsOutOfStep) {
  // Enough vertices beside the triangle that the batch is repaired event by event.
  const VertexId n = 100;
  DynamicGraph g(n);
  g.apply(inserts({{0, 1}, {1, 2}, {2, 0}}));
  KCore kc(g);
  const auto first = [&](std::size_t count) {
    return Cores(kc.core().begin(), kc.core().begin() + static_cast<std::ptrdiff_t>(count));
  };
  UpdateBatch batch = inserts({{3, 0}, {3, 1}, {3, 2}, {4, 4}, {99, 100}});
  batch.add(std::numeric_limits<VertexId>::max(), 0);
  batch.add(1, 5);
  EXPECT_THROW(kc.apply(batch), std::bad_alloc);
  EXPECT_EQ(kc.core().size(), n);
  EXPECT_EQ(first(5), (Cores{2, 2, 2, 0, 0}));
  EXPECT_EQ(kc.core()[99], 0u);
  EXPECT_TRUE(g.has_edge(3, 2));  // the graph kept the first events, grown by one vertex
  EXPECT_EQ(g.vertex_count(), n + 1);
  EXPECT_FALSE(g.has_edge(1, 5));
  EXPECT_EQ(kc.last_repaired_vertices(), n);

  kc.apply(inserts({{5, 6}}));
  EXPECT_EQ(first(7), (Cores{2, 2, 2, 0, 0, 1, 1}));  // 0-3 are stale, 4 (a self-loop) unseen
  EXPECT_EQ(kc.last_repaired_vertices(), 2u);
  kc.recompute();
  EXPECT_EQ(first(7), (Cores{3, 3, 3, 3, 1, 1, 1}));
  kc.apply(inserts({{4, 5}}));
  EXPECT_EQ(kc.core(), reference_cores(g));
  EXPECT_EQ(kc.last_repaired_vertices(), 3u);
}

// Closing a long path into a cycle raises every vertex from 1 to 2. The path is long enough
// that finding its component gives way to a search over a copy of the whole graph, and that
// search reaches the path's middle last, from both ends: every vertex must be in the region,
// with or without vertices that have no edge beside the path. In the pending rounds the path's
// last edges are pending changes, so that its last vertices have nothing in the frozen layer.
TEST(KCore, RegionIsTheWholeTouchedComponent) {
  for (const bool pending : {false, true}) {
    for (const VertexId isolated : {0u, 6u}) {
      const VertexId n = 65;  // odd: a single vertex in the middle is reached last
      DynamicGraph g(n + isolated);
      UpdateBatch frozen;
      UpdateBatch later;
      for (VertexId x = 0; x + 1 < n; ++x) (pending && x + 3 >= n ? later : frozen).add(x, x + 1);
      g.apply(frozen);
      g.compact();
      g.apply(later);
      KCore kc(g);
      kc.apply(inserts({{0, n - 1}}));
      Cores want(n + isolated, 0);
      std::fill(want.begin(), want.begin() + n, 2u);
      EXPECT_EQ(kc.core(), want) << pending << " " << isolated;
      EXPECT_EQ(kc.last_repaired_vertices(), n) << pending << " " << isolated;
    }
  }
}

// The total size of the components (undirected) that hold an endpoint of one of the batch's
// events, by a plain search over the graph's neighbour lists.
template <typename G>
std::uint64_t touched_component_sizes(const G& g, const UpdateBatch& batch) {
  std::vector<bool> seen(g.vertex_count(), false);
  std::vector<VertexId> stack;
  std::uint64_t total = 0;
  for (const EdgeUpdate& e : batch) {
    for (const VertexId start : {e.u, e.v}) {
      if (seen[start]) continue;
      seen[start] = true;
      stack.push_back(start);
      while (!stack.empty()) {
        const VertexId x = stack.back();
        stack.pop_back();
        ++total;
        for (const VertexId y : g.neighbors(x)) {
          if (!seen[y]) {
            seen[y] = true;
            stack.push_back(y);
          }
        }
      }
    }
  }
  return total;
}

struct StreamCase {
  const char* name;
  bool directed;
  int delete_percent;
  int batch_size;
  VertexId cluster;  // edges stay inside blocks of this many ids, but for a few
  int initial_edges;
  int large_every;  // every so many rounds a batch too large to repair event by event (0: never)
};

class KCoreStream : public ::testing::TestWithParam<std::tuple<StreamCase, GraphKind>> {};

// Dense clusters joined rarely, so that most batches touch a few clusters only while others
// merge or split them, or one cluster of all vertices (a giant component that sparse streams
// split and rejoin); self-loops and ids beyond the graph occur. Small batches are repaired event
// by event, and a large one now and then is peeled, after which the repair starts over.
template <typename G>
void stream_matches_reference(const StreamCase& c) {
  std::mt19937_64 rng(c.delete_percent * 17 + c.batch_size + c.directed + c.cluster);
  const VertexId cluster = c.cluster;
  VertexId n = 144;
  G g(n, c.directed);
  std::vector<std::pair<VertexId, VertexId>> edges;
  auto random_edge = [&]() -> std::pair<VertexId, VertexId> {
    const VertexId base = static_cast<VertexId>(rng() % (n / cluster)) * cluster;
    const VertexId u = base + rng() % cluster;
    switch (rng() % 30) {
      case 0:
        return {u, static_cast<VertexId>(rng() % n)};
      case 1:
        return {u, u};
      case 2:
        return {u, n + static_cast<VertexId>(rng() % 2)};
      default:
        return {u, base + static_cast<VertexId>(rng() % cluster)};
    }
  };
  {
    UpdateBatch initial;
    for (int i = 0; i < c.initial_edges; ++i) {
      const auto [u, v] = random_edge();
      if (v < n) {
        initial.add(u, v);
        edges.emplace_back(u, v);
      }
    }
    g.apply(initial);
  }
  BasicIncrementalKCore<G> kc(g);
  ASSERT_EQ(kc.core(), reference_cores(g));
  bool partial = false;
  for (int round = 0; round < 100; ++round) {
    UpdateBatch batch;
    const bool large = c.large_every != 0 && round % c.large_every == c.large_every - 1;
    for (int i = 0; i < (large ? 40 : c.batch_size); ++i) {
      if (!edges.empty() && static_cast<int>(rng() % 100) < c.delete_percent) {
        const auto [u, v] = edges[rng() % edges.size()];
        batch.remove(u, v);
      } else {
        const auto [u, v] = random_edge();
        batch.add(u, v);
        edges.emplace_back(u, v);
      }
    }
    kc.apply(batch);
    // Now and then some lists move into arrays of their own, and later all into the base.
    if (round % 25 == 12) test_support::materialize_every(g, 7);
    if (round % 25 == 24) test_support::compact(g);
    n = static_cast<VertexId>(g.vertex_count() / cluster * cluster);
    partial = partial || kc.last_repaired_vertices() < g.vertex_count();
    ASSERT_EQ(kc.core(), reference_cores(g)) << "round " << round;
    if (!c.directed) {
      EXPECT_EQ(kc.last_repaired_vertices(), touched_component_sizes(g, batch)) << "round " << round;
    }
  }
  if (c.directed) {
    EXPECT_FALSE(partial);
  } else if (c.cluster < 144) {
    EXPECT_TRUE(partial);
  }
}

TEST_P(KCoreStream, MatchesReferenceAfterEveryBatch) {
  const auto& [c, kind] = GetParam();
  if (kind == GraphKind::store) {
    stream_matches_reference<DynamicGraph>(c);
  } else {
    stream_matches_reference<PlainGraph>(c);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, KCoreStream,
    ::testing::Combine(
        ::testing::Values(StreamCase{"undirected_inserts", false, 0, 2, 12, 300, 0},
                          StreamCase{"undirected_mixed", false, 45, 3, 12, 300, 10},
                          StreamCase{"undirected_single_events", false, 40, 1, 12, 300, 0},
                          StreamCase{"undirected_removal_heavy", false, 70, 3, 12, 600, 0},
                          StreamCase{"giant_inserts", false, 0, 2, 144, 150, 0},
                          StreamCase{"giant_mixed", false, 50, 3, 144, 400, 10},
                          StreamCase{"giant_sparse_splits_and_rejoins", false, 50, 2, 144, 160, 0},
                          StreamCase{"directed_mixed", true, 45, 3, 12, 300, 0}),
        test_support::both_graph_kinds()),
    [](const auto& info) { return test_support::case_and_graph_name(info); });

}  // namespace
}  // namespace brivanta::test_kcore
