#include "brivanta/analytics/triangle_count.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "brivanta/graph/dynamic_graph.hpp"
#include "plain_graph.hpp"

namespace brivanta::test_triangle_count {
namespace {

using test_support::GraphKind;
using test_support::PlainGraph;
using IncrementalTriangleCount = BasicIncrementalTriangleCount<DynamicGraph>;

// Triangles of the underlying simple undirected graph (self-loops dropped, an arc either way
// joins a pair), counted by intersecting neighbour sets: every triangle a < b < c once.
template <typename G>
std::uint64_t reference_triangles(const G& g) {
  const std::uint64_t n = g.vertex_count();
  std::vector<std::set<VertexId>> adj(n);
  for (VertexId x = 0; x < n; ++x) {
    for (const VertexId y : g.neighbors(x)) {
      if (x == y) continue;
      adj[x].insert(y);
      adj[y].insert(x);
    }
  }
  std::uint64_t count = 0;
  for (VertexId a = 0; a < n; ++a) {
    for (const VertexId b : adj[a]) {
      if (b <= a) continue;
      for (const VertexId c : adj[b]) {
        if (c > b && adj[a].count(c)) ++count;
      }
    }
  }
  return count;
}

struct StreamCase {
  const char* name;
  bool directed;
  int delete_percent;
};

class TriangleStream : public ::testing::TestWithParam<std::tuple<StreamCase, GraphKind>> {};

// A dense core with a hub keeps triangles plentiful; batches mix repeated edges, self-loops,
// reversed arcs and ids beyond the graph. After every batch the kept count equals both the
// reference and a fresh counter, and the graph's version moved exactly once.
template <typename G>
void stream_matches_reference(const StreamCase& c) {
  std::mt19937_64 rng(c.directed ? 41 : 42);
  VertexId n = 60;
  G g(n, c.directed);
  {
    UpdateBatch initial;
    for (VertexId y = 1; y < n; ++y) initial.add(0, y);
    for (int i = 0; i < 400; ++i) initial.add(rng() % 25, rng() % 25);
    g.apply(initial);
  }
  BasicIncrementalTriangleCount<G> count(g);
  ASSERT_EQ(count.value(), reference_triangles(g));
  for (int round = 0; round < 150; ++round) {
    UpdateBatch b;
    std::vector<std::pair<VertexId, VertexId>> named;
    const int events = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < events; ++i) {
      VertexId u = rng() % n;
      VertexId v = rng() % 3 == 0 ? u / 2 : rng() % n;
      if (!named.empty() && rng() % 4 == 0) {
        std::tie(u, v) = named[rng() % named.size()];
        if (rng() % 2 == 0) std::swap(u, v);
      }
      if (rng() % 30 == 0) v = n + static_cast<VertexId>(rng() % 4);
      if (rng() % 15 == 0) v = u;
      named.emplace_back(u, v);
      if (static_cast<int>(rng() % 100) < c.delete_percent) {
        b.remove(u, v);
      } else {
        b.add(u, v);
      }
    }
    const std::uint64_t version = g.version();
    count.apply(b);
    n = static_cast<VertexId>(g.vertex_count());
    ASSERT_EQ(g.version(), version + 1);
    ASSERT_EQ(count.value(), reference_triangles(g)) << "round " << round;
    ASSERT_EQ(count.value(), BasicIncrementalTriangleCount<G>(g).value()) << "round " << round;
  }
  EXPECT_GT(count.value(), 0u);
}

TEST_P(TriangleStream, MatchesReferenceAfterEveryBatch) {
  const auto& [c, kind] = GetParam();
  if (kind == GraphKind::store) {
    stream_matches_reference<DynamicGraph>(c);
  } else {
    stream_matches_reference<PlainGraph>(c);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TriangleStream,
                         ::testing::Combine(::testing::Values(StreamCase{"directed", true, 40},
                                                              StreamCase{"undirected", false, 40},
                                                              StreamCase{"undirected_insertions", false, 0}),
                                            test_support::both_graph_kinds()),
                         [](const auto& info) { return test_support::case_and_graph_name(info); });

// Counting from scratch on a larger random graph, where the degree ranking matters.
TEST(IncrementalTriangleCount, FreshCountOnRandomGraphs) {
  for (const bool directed : {false, true}) {
    std::mt19937_64 rng(directed ? 51 : 52);
    DynamicGraph g(2000, directed);
    UpdateBatch b;
    for (int i = 0; i < 20000; ++i) b.add(rng() % 2000, rng() % (i % 3 == 0 ? 100 : 2000));
    g.apply(b);
    g.compact();
    g.add_edge(5, 6);
    EXPECT_EQ(IncrementalTriangleCount(g).value(), reference_triangles(g));
  }
}

// Changes the counter never saw make its value stale; a later deletion cannot take it below
// zero, and every event still reaches the graph.
TEST(IncrementalTriangleCount, StaleCountNeverWraps) {
  DynamicGraph g(3);
  IncrementalTriangleCount count(g);
  UpdateBatch direct;
  direct.add(0, 1);
  direct.add(1, 2);
  direct.add(0, 2);
  g.apply(direct);
  EXPECT_EQ(count.value(), 0u);
  UpdateBatch cut;
  cut.remove(0, 2);
  count.apply(cut);
  EXPECT_EQ(count.value(), 0u);
  EXPECT_FALSE(g.has_edge(2, 0));
  EXPECT_EQ(g.version(), 2u);
}

}  // namespace
}  // namespace brivanta::test_triangle_count
