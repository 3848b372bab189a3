#include "brivanta/analytics/components.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "brivanta/graph/dynamic_graph.hpp"
#include "churn.hpp"
#include "plain_graph.hpp"

namespace brivanta::test_components {
namespace {

using test_support::GraphKind;
using test_support::PlainGraph;
using Components = BasicIncrementalComponents<DynamicGraph>;

// Weak components by repeated relabelling to the smallest id in reach, over the graph's public
// neighbour lists in both directions: written differently from the forest on purpose.
template <typename G>
std::vector<VertexId> reference_smallest_labels(const G& g) {
  const VertexId n = static_cast<VertexId>(g.vertex_count());
  std::vector<VertexId> label(n);
  for (VertexId x = 0; x < n; ++x) label[x] = x;
  for (bool changed = true; changed;) {
    changed = false;
    for (VertexId x = 0; x < n; ++x) {
      for (const VertexId y : g.neighbors(x)) {
        const VertexId low = std::min(label[x], label[y]);
        if (label[x] != low || label[y] != low) {
          label[x] = label[y] = low;
          changed = true;
        }
      }
    }
  }
  return label;
}

// The analytic's labels describe the same partition as the reference, and every label is a
// vertex of its own group.
template <typename G>
void expect_same_partition(BasicIncrementalComponents<G>& cc, const G& g) {
  const std::vector<VertexId> expected = reference_smallest_labels(g);
  const VertexId n = static_cast<VertexId>(expected.size());
  std::vector<VertexId> label_of_group(n, n);  // reference label -> analytic label
  for (VertexId x = 0; x < n; ++x) {
    const VertexId label = cc.component(x);
    ASSERT_LT(label, n);
    ASSERT_EQ(expected[label], expected[x]) << "label " << label << " of " << x;
    if (label_of_group[expected[x]] == n) label_of_group[expected[x]] = label;
    ASSERT_EQ(label_of_group[expected[x]], label) << "vertex " << x;
  }
}

UpdateBatch batch_of(std::initializer_list<EdgeUpdate> events) {
  UpdateBatch b;
  for (const EdgeUpdate& e : events) {
    if (e.insert) {
      b.add(e.u, e.v);
    } else {
      b.remove(e.u, e.v);
    }
  }
  return b;
}

TEST(Components, EqualRanksKeepTheRootOfTheFirstVertex) {
  DynamicGraph g(3);
  Components cc(g);
  EXPECT_EQ(cc.last_repaired_vertices(), 3u);
  cc.apply(batch_of({{1, 2, true}}));
  EXPECT_EQ(cc.component(1), 1u);
  EXPECT_EQ(cc.component(2), 1u);
  EXPECT_EQ(cc.component(0), 0u);
  cc.apply(batch_of({{0, 2, true}}));  // root 0 (rank 0) goes under root 1 (rank 1)
  for (VertexId x = 0; x < 3; ++x) EXPECT_EQ(cc.component(x), 1u);
  EXPECT_EQ(cc.last_repaired_vertices(), 0u);
}

// 0-1-2-3-4 and a separate edge 5-6.
TEST(Components, DeletionRebuildsOnlyTheTouchedComponent) {
  DynamicGraph g(7);
  g.apply(batch_of({{0, 1, true}, {1, 2, true}, {2, 3, true}, {3, 4, true}, {5, 6, true}}));
  Components cc(g);
  const VertexId other = cc.component(5);
  cc.apply(batch_of({{2, 3, false}}));
  EXPECT_EQ(cc.last_repaired_vertices(), 5u);
  EXPECT_EQ(cc.component(0), cc.component(2));
  EXPECT_EQ(cc.component(3), cc.component(4));
  EXPECT_NE(cc.component(0), cc.component(3));
  EXPECT_EQ(cc.component(6), other);

  // Deleting an absent edge still rebuilds its endpoints' components.
  cc.apply(batch_of({{0, 4, false}}));
  EXPECT_EQ(cc.last_repaired_vertices(), 5u);
  expect_same_partition(cc, g);
}

TEST(Components, VerticesBeyondTheForestAreTheirOwnComponents) {
  DynamicGraph g(2);
  Components cc(g);
  g.apply(batch_of({{0, 9, true}, {1, 9, true}}));  // behind the analytic's back
  EXPECT_EQ(cc.component(9), 9u);
  EXPECT_EQ(cc.component(4294967295u), 4294967295u);
  EXPECT_EQ(cc.component(0), 0u);
  // The next batch grows the forest; the edges it never saw stay unknown, without harm.
  cc.apply(batch_of({{1, 0, false}, {12, 3, true}}));
  EXPECT_EQ(cc.component(12), cc.component(3));
  for (VertexId x = 0; x < 13; ++x) EXPECT_LT(cc.component(x), 13u);
}

struct StreamCase {
  const char* name;
  bool directed;
  int delete_percent;  // share of events that are deletions
  int batch_size;
};

class ComponentsStream : public ::testing::TestWithParam<std::tuple<StreamCase, GraphKind>> {};

// Sparse random graphs near the point where a giant component forms, so that deletions split
// components and insertions merge them; events name ids beyond the graph now and then, and
// every batch is checked against the reference.
template <typename G>
void stream_matches_reference(const StreamCase& c) {
  std::mt19937_64 rng(c.delete_percent * 31 + c.batch_size + c.directed);
  VertexId n = 120;
  G g(n, c.directed);
  std::vector<std::pair<VertexId, VertexId>> edges;
  {
    UpdateBatch initial;
    for (int i = 0; i < 70; ++i) {
      const VertexId u = rng() % n, v = rng() % n;
      initial.add(u, v);
      edges.emplace_back(u, v);
    }
    g.apply(initial);
  }
  BasicIncrementalComponents<G> cc(g);
  expect_same_partition(cc, g);
  for (int round = 0; round < 120; ++round) {
    UpdateBatch batch;
    for (int i = 0; i < c.batch_size; ++i) {
      if (!edges.empty() && static_cast<int>(rng() % 100) < c.delete_percent) {
        const auto [u, v] = edges[rng() % edges.size()];
        rng() % 2 ? batch.remove(u, v) : batch.remove(v, u);
      } else {
        const VertexId u = rng() % n;
        const VertexId v = rng() % 40 == 0 ? n + rng() % 3 : static_cast<VertexId>(rng() % n);
        batch.add(u, v);
        edges.emplace_back(u, v);
      }
    }
    cc.apply(batch);
    n = static_cast<VertexId>(g.vertex_count());
    ASSERT_NO_FATAL_FAILURE(expect_same_partition(cc, g)) << "round " << round;
  }
}

TEST_P(ComponentsStream, MatchesReferenceAfterEveryBatch) {
  const auto& [c, kind] = GetParam();
  if (kind == GraphKind::store) {
    stream_matches_reference<DynamicGraph>(c);
  } else {
    stream_matches_reference<PlainGraph>(c);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ComponentsStream,
    ::testing::Combine(::testing::Values(StreamCase{"undirected_inserts", false, 0, 3},
                                         StreamCase{"undirected_mixed", false, 50, 4},
                                         StreamCase{"undirected_mostly_deletes", false, 80, 6},
                                         StreamCase{"directed_mixed", true, 50, 4},
                                         StreamCase{"directed_single_events", true, 40, 1}),
                       test_support::both_graph_kinds()),
    [](const auto& info) { return test_support::case_and_graph_name(info); });

// The labels of a construction are the roots that the unions by rank leave, edge by edge in
// ascending order of tail and then head. A forest kept the plain way (parent and rank arrays,
// no shortcuts) must give the same label to every vertex, whatever layout the graph's lists
// are in: compacted, with pending insertions and tombstones, or with lists of their own; and so
// must the generic construction over a plain graph of the same edges. The ranks must agree too,
// or later unions would pick other roots: insertions applied after the construction must leave
// the same labels in all.
struct PlainForest {
  std::vector<VertexId> parent;
  std::vector<int> rank;

  explicit PlainForest(const DynamicGraph& g) {
    const VertexId n = static_cast<VertexId>(g.vertex_count());
    parent.resize(n);
    rank.assign(n, 0);
    for (VertexId x = 0; x < n; ++x) parent[x] = x;
    for (VertexId i = 0; i < n; ++i) {
      for (const VertexId j : g.neighbors(i)) unite(i, j);
    }
  }

  void grow(VertexId n) {
    for (VertexId x = static_cast<VertexId>(parent.size()); x < n; ++x) {
      parent.push_back(x);
      rank.push_back(0);
    }
  }

  VertexId root(VertexId x) const {
    while (parent[x] != x) x = parent[x];
    return x;
  }

  void unite(VertexId i, VertexId j) {
    const VertexId a = root(i);
    const VertexId b = root(j);
    if (a == b) return;
    if (rank[a] < rank[b]) {
      parent[a] = b;
    } else {
      parent[b] = a;
      if (rank[a] == rank[b]) ++rank[a];
    }
  }
};

template <typename Analytic>
void expect_same_labels(Analytic& cc, const PlainForest& expected, const DynamicGraph& g,
                        const std::string& where) {
  for (VertexId x = 0; x < g.vertex_count(); ++x) {
    ASSERT_EQ(cc.component(x), expected.root(x)) << where << " vertex " << x;
  }
}

TEST(Components, ConstructionLabelsFollowTheUnionOrderInEveryLayout) {
  for (const bool directed : {false, true}) {
    for (const int degree : {1, 3, 10}) {
      std::mt19937_64 rng(degree * 2 + directed);
      const VertexId n = 800;
      DynamicGraph g(n + 10, directed);
      PlainGraph twin(n + 10, directed);  // the same edges, for the generic construction
      UpdateBatch initial;
      for (int i = 0; i < static_cast<int>(n) * degree; ++i) initial.add(rng() % n, rng() % n);
      for (VertexId x = 0; x < 20; ++x) initial.add(x, x);
      g.apply(initial);
      twin.apply(initial);
      g.compact();
      for (int round = 0; round < 4; ++round) {
        // Round 1 leaves pending insertions only, round 2 tombstones as well, round 3 some
        // lists of their own.
        if (round == 1) {
          UpdateBatch more;
          for (int i = 0; i < static_cast<int>(n) / 2; ++i) more.add(rng() % n, rng() % n);
          g.apply(more);
          twin.apply(more);
        }
        if (round >= 2) {
          const UpdateBatch churn = test_support::churn_batch(g, rng, n, static_cast<int>(n) / 2);
          g.apply(churn);
          twin.apply(churn);
        }
        if (round == 3) {
          for (VertexId x = 0; x < n; x += 9) g.materialize_vertex(Direction::out, x);
        }
        const std::string where = std::string(directed ? "directed" : "undirected") + " degree " +
                                  std::to_string(degree) + " round " + std::to_string(round);
        Components cc(g);
        BasicIncrementalComponents<PlainGraph> plain(twin);
        PlainForest expected(g);
        expect_same_labels(cc, expected, g, where);
        expect_same_labels(plain, expected, g, where + " plain graph");
        EXPECT_EQ(cc.last_repaired_vertices(), g.vertex_count());

        UpdateBatch joins;
        for (int i = 0; i < 40; ++i) joins.add(rng() % (n + 10), rng() % (n + 10));
        cc.apply(joins);
        plain.apply(joins);
        for (const EdgeUpdate& e : joins) expected.unite(e.u, e.v);
        expect_same_labels(cc, expected, g, where + " after insertions");
        expect_same_labels(plain, expected, g, where + " plain graph after insertions");
      }
    }
  }
}

// Vertex 10 meets trees of equal rank through a pending entry (to 11) and a frozen id (to 12).
// In list order 11's root takes 10, then wins the tie with 12's root; walking the frozen ids
// first would give the label 2 instead.
TEST(Components, ConstructionUnitesAPendingEntryInItsPlaceInTheList) {
  DynamicGraph g(13, false);
  g.apply(batch_of({{1, 11, true}, {2, 12, true}, {10, 12, true}}));
  g.compact();
  g.apply(batch_of({{10, 11, true}}));
  Components cc(g);
  EXPECT_EQ(cc.component(10), 1u);
  EXPECT_EQ(cc.component(12), 1u);
  expect_same_labels(cc, PlainForest(g), g, "pending entry");
}

// While the walked vertex's root holds the highest rank the construction may unite its edges in
// any order, but a frozen id that a pending deletion hides is still no edge: 5 stays alone.
// Vertex 0's run is short, or long enough to be searched.
TEST(Components, ConstructionSkipsAFrozenIdHiddenByAPendingDeletion) {
  for (const VertexId extra : {0u, 6u}) {
    DynamicGraph g(8 + extra, false);
    g.apply(batch_of({{0, 1, true}, {0, 5, true}, {2, 3, true}}));
    g.compact();
    UpdateBatch changes = batch_of({{0, 5, false}, {0, 4, true}});
    for (VertexId x = 8; x < 8 + extra; ++x) changes.add(0, x);
    g.apply(changes);
    Components cc(g);
    EXPECT_EQ(cc.component(5), 5u) << extra;
    EXPECT_EQ(cc.component(4), 0u) << extra;
    expect_same_labels(cc, PlainForest(g), g, "hidden frozen id");
  }
}

// The construction stops once every vertex with an edge is in one tree, counting as edgeless
// only vertices with nothing in any list. Vertex 5 has no frozen edge but a pending one, and in
// the directed graph 4 has an in-edge only: counted as edgeless, either would let the walk stop
// before 3-4 is united. Vertices 6 and 7 are truly edgeless and keep their own labels.
TEST(Components, ConstructionStopsOnlyWhenEveryVertexWithAnEdgeIsJoined) {
  for (const bool directed : {false, true}) {
    DynamicGraph g(8, directed);
    g.apply(batch_of({{0, 1, true}, {1, 2, true}, {2, 3, true}, {3, 4, true}}));
    g.compact();
    g.apply(batch_of({{0, 5, true}}));
    Components cc(g);
    const std::string where = directed ? "directed" : "undirected";
    for (VertexId x = 1; x <= 5; ++x) EXPECT_EQ(cc.component(x), cc.component(0)) << where << x;
    EXPECT_EQ(cc.component(6), 6u) << where;
    EXPECT_EQ(cc.component(7), 7u) << where;
    expect_same_labels(cc, PlainForest(g), g, where);
  }
}

// The rebuild after deletions follows the same order and rules as uniting the marked vertices
// one by one, so the labels match a plain forest that runs every step of apply as written: mark
// the components of the deletions' endpoints, apply the batch, make the marked vertices roots
// again, unite them along the edges between marked vertices, then unite the insertions. The
// generic rebuild over a plain graph of the same edges gives the same labels.
TEST(Components, RebuildLabelsFollowTheUnionOrder) {
  for (const bool directed : {false, true}) {
    std::mt19937_64 rng(directed ? 11 : 12);
    const VertexId n = 600;
    DynamicGraph g(n, directed);
    PlainGraph twin(n, directed);
    UpdateBatch initial;
    for (int i = 0; i < 3 * static_cast<int>(n); ++i) initial.add(rng() % n, rng() % n);
    g.apply(initial);
    twin.apply(initial);
    g.compact();
    Components cc(g);
    BasicIncrementalComponents<PlainGraph> plain(twin);
    PlainForest expected(g);
    for (int round = 0; round < 30; ++round) {
      // Churn keeps changes pending (tombstones included); some events name new vertices.
      UpdateBatch batch = test_support::churn_batch(g, rng, n, 1 + round % 7 * 9);
      if (round % 5 == 4) batch.add(rng() % n, static_cast<VertexId>(g.vertex_count() + round % 3));
      const std::uint64_t n_before = expected.parent.size();
      std::vector<VertexId> touched;
      for (const EdgeUpdate& e : batch) {
        if (e.insert || e.u >= n_before || e.v >= n_before) continue;
        touched.push_back(expected.root(e.u));
        touched.push_back(expected.root(e.v));
      }
      std::vector<std::uint8_t> marked(n_before, 0);
      for (VertexId x = 0; x < n_before; ++x) {
        marked[x] = std::find(touched.begin(), touched.end(), expected.root(x)) != touched.end();
      }
      cc.apply(batch);
      plain.apply(batch);
      expected.grow(g.vertex_count());
      for (VertexId x = 0; x < n_before; ++x) {
        if (marked[x]) {
          expected.parent[x] = x;
          expected.rank[x] = 0;
        }
      }
      for (VertexId j = 0; j < n_before; ++j) {
        if (!marked[j]) continue;
        for (const VertexId h : g.neighbors(j)) {
          if (h < n_before && marked[h]) expected.unite(j, h);
        }
      }
      for (const EdgeUpdate& e : batch) {
        if (e.insert && g.has_edge(e.u, e.v)) expected.unite(e.u, e.v);
      }
      const std::string where =
          (directed ? "directed" : "undirected") + std::string(" round ") + std::to_string(round);
      expect_same_labels(cc, expected, g, where);
      expect_same_labels(plain, expected, g, where + " plain graph");
      const auto count = static_cast<std::uint64_t>(std::count(marked.begin(), marked.end(), 1));
      EXPECT_EQ(cc.last_repaired_vertices(), count);
      EXPECT_EQ(plain.last_repaired_vertices(), count);
    }
  }
}

}  // namespace
}  // namespace brivanta::test_components
