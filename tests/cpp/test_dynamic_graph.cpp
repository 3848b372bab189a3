#include "brivanta/graph/dynamic_graph.hpp"
#include "brivanta/graph/store_layers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <set>

namespace brivanta::test_dynamic_graph {
namespace {

std::vector<VertexId> in_neighbors(const DynamicGraph& g, VertexId v) {
  std::vector<VertexId> list;
  g.for_each_in_neighbor(v, [&list](VertexId y) { list.push_back(y); });
  return list;
}

// Checks the representation invariants that queries cannot see: every delta entry differs
// from its own direction's frozen list, the in-lists mirror the out-lists, the frozen edge
// counters match, the compaction ledger counts each chunk's pending entries, and the counters
// of both logs add up.
void expect_invariants(const DynamicGraph& g) {
  const auto n = static_cast<VertexId>(g.vertex_count());
  const DeltaLog& out = StoreLayers(g).delta(Direction::out);
  const DeltaLog& in = StoreLayers(g).delta(Direction::in);
  ASSERT_GE(out.slots.size(), g.vertex_count());
  if (g.directed()) {
    ASSERT_EQ(StoreLayers(g).base(Direction::out).vertex_count, StoreLayers(g).base(Direction::in).vertex_count);
    ASSERT_GE(in.slots.size(), g.vertex_count());
  } else {
    // An undirected graph keeps only the out-side; its in-side stays empty.
    EXPECT_EQ(StoreLayers(g).base(Direction::in).vertex_count, 0u);
    EXPECT_EQ(in.live_entries, 0u);
  }
  std::uint64_t frozen_out = 0, frozen_in = 0;
  std::set<std::pair<VertexId, VertexId>> from_out, from_in;
  std::map<std::pair<Direction, std::size_t>, std::uint64_t> pending;
  for (VertexId x = 0; x < n; ++x) {
    for (const auto& [d, log] : {std::pair{Direction::out, &out}, std::pair{Direction::in, &in}}) {
      for (const DeltaEntry& e : log->run(x)) {
        EXPECT_NE(e.present, StoreLayers(g).frozen_contains(d, x, e.neighbor));
      }
      const auto run = log->run(x);
      EXPECT_TRUE(std::adjacent_find(run.begin(), run.end(), [](const DeltaEntry& a, const DeltaEntry& b) {
                    return a.neighbor >= b.neighbor;
                  }) == run.end());
      pending[{d, ChunkedCsr::chunk_of(x)}] += log->run_length(x);
      const auto frozen = StoreLayers(g).frozen_neighbors(d, x);
      EXPECT_TRUE(std::is_sorted(frozen.begin(), frozen.end()));
      (d == Direction::out ? frozen_out : frozen_in) += frozen.size();
    }
    std::uint64_t degree = 0;
    g.for_each_out_neighbor(x, [&](VertexId y) {
      from_out.insert({x, y});
      ++degree;
    });
    EXPECT_EQ(degree, g.out_degree(x));
    for (VertexId y : in_neighbors(g, x)) from_in.insert({y, x});
  }
  for (const auto& [key, entries] : pending) {
    if (key.first == Direction::in && !g.directed()) continue;
    EXPECT_EQ(StoreLayers(g).chunk_pending(key.first, key.second), entries) << "chunk " << key.second;
  }
  EXPECT_EQ(from_out, from_in);
  EXPECT_EQ(frozen_out, StoreLayers(g).frozen_edges(Direction::out));
  EXPECT_EQ(frozen_in, StoreLayers(g).frozen_edges(Direction::in));
  for (const DeltaLog* log : {&out, &in}) {
    EXPECT_EQ(log->live_entries, log->present_entries + log->absent_entries);
  }
}

TEST(ChunkedCsr, GrowthAcrossChunkBoundaries) {
  ChunkedCsr csr;
  csr.grow(3);
  ASSERT_EQ(csr.chunks.size(), 1u);
  EXPECT_EQ(csr.chunks[0].offsets.size(), 4u);
  csr.grow(ChunkedCsr::kChunkVertices * 2 + 5);
  ASSERT_EQ(csr.chunks.size(), 3u);
  EXPECT_EQ(csr.vertex_count, ChunkedCsr::kChunkVertices * 2 + 5);
  EXPECT_EQ(csr.chunks[0].count, ChunkedCsr::kChunkVertices);
  EXPECT_EQ(csr.chunks[2].first_vertex, ChunkedCsr::kChunkVertices * 2);
  EXPECT_EQ(csr.chunks[2].count, 5u);
  EXPECT_EQ(csr.range(ChunkedCsr::kChunkVertices * 2 + 4).size(), 0u);
  csr.grow(2);  // never shrinks
  EXPECT_EQ(csr.vertex_count, ChunkedCsr::kChunkVertices * 2 + 5);
}

TEST(DynamicGraph, BasicQueries) {
  DynamicGraph g(3, true);
  g.add_edge(0, 1);
  EXPECT_TRUE(g.has_edge(0, 1));
  EXPECT_FALSE(g.has_edge(1, 0));
  EXPECT_FALSE(g.has_edge(0, 4000000000u));
  EXPECT_FALSE(g.has_edge(4000000000u, 0));
  EXPECT_EQ(g.out_degree(0), 1u);
  EXPECT_EQ(g.out_degree(4000000000u), 0u);
  EXPECT_EQ(in_neighbors(g, 1), (std::vector<VertexId>{0}));
  EXPECT_EQ(g.version(), 1u);

  DynamicGraph u(5);
  u.add_edge(4, 4);
  EXPECT_EQ(u.neighbors(4), (std::vector<VertexId>{4}));
  EXPECT_EQ(in_neighbors(u, 4), (std::vector<VertexId>{4}));
  EXPECT_EQ(StoreLayers(u).delta(Direction::out).live_entries, 1u);  // a self-loop is recorded once
  u.add_edge(1, 3);
  EXPECT_EQ(StoreLayers(u).delta(Direction::out).live_entries, 3u);
  EXPECT_EQ(in_neighbors(u, 3), (std::vector<VertexId>{1}));
  EXPECT_EQ(StoreLayers(u).delta(Direction::in).live_entries, 0u);
}

TEST(DynamicGraph, AddThenRemoveInOneBatchLeavesNoEntries) {
  DynamicGraph g;
  UpdateBatch batch;
  batch.add(1, 2);
  batch.remove(1, 2);
  g.apply(batch);
  EXPECT_EQ(g.vertex_count(), 3u);
  EXPECT_EQ(g.version(), 1u);
  EXPECT_EQ(StoreLayers(g).delta(Direction::out).live_entries, 0u);
  EXPECT_EQ(StoreLayers(g).delta(Direction::in).live_entries, 0u);
  EXPECT_TRUE(g.neighbors(1).empty());
}

TEST(DynamicGraph, EmptyBatchTouchesNothingEvenWithWastefulLogs) {
  DynamicGraph g(4);
  UpdateBatch fill;
  fill.add(0, 1);
  fill.add(0, 2);
  fill.add(0, 3);
  fill.remove(0, 1);
  fill.remove(0, 2);
  g.apply(fill);
  const auto entries_before = StoreLayers(g).delta(Direction::out).storage();
  g.apply(UpdateBatch{});
  EXPECT_EQ(g.version(), 1u);
  EXPECT_EQ(StoreLayers(g).delta(Direction::out).storage(), entries_before);
}

// One hub gaining 70000 out-edges in one batch: its chunk and every chunk of heads has gathered
// enough pending entries, so after the batch everything sits in the base index.
TEST(DynamicGraph, HubBatchIsFoldedIntoTheBase) {
  DynamicGraph g(0, true);
  UpdateBatch batch;
  for (VertexId y = 1; y <= 70000; ++y) batch.add(0, y);
  g.apply(batch);
  EXPECT_EQ(StoreLayers(g).frozen_edges(Direction::out), 70000u);
  EXPECT_EQ(StoreLayers(g).frozen_edges(Direction::in), 70000u);
  EXPECT_EQ(StoreLayers(g).delta(Direction::out).live_entries, 0u);
  EXPECT_EQ(StoreLayers(g).delta(Direction::in).live_entries, 0u);
  EXPECT_EQ(StoreLayers(g).delta(Direction::out).storage(), 0u);  // all dead space, repacked to empty
  EXPECT_TRUE(StoreLayers(g).overrides(Direction::out).empty());
  const auto list = g.neighbors(0);
  ASSERT_EQ(list.size(), 70000u);
  EXPECT_EQ(list.front(), 1u);
  EXPECT_EQ(list.back(), 70000u);
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  EXPECT_EQ(in_neighbors(g, 12345), (std::vector<VertexId>{0}));
  expect_invariants(g);
}

// A chunk is rewritten once the batch that brings it to its threshold ends, not before, and a
// few changes never rewrite one.
TEST(DynamicGraph, ChunkRewrittenAtItsThreshold) {
  DynamicGraph g(0, true);
  UpdateBatch batch;
  const auto floor = static_cast<VertexId>(CompactionPolicy::kMinChunkDelta);
  for (VertexId y = 1; y < floor; ++y) batch.add(0, y);
  g.apply(batch);
  EXPECT_EQ(StoreLayers(g).frozen_edges(Direction::out), 0u);
  EXPECT_EQ(StoreLayers(g).chunk_pending(Direction::out, 0), floor - 1);
  g.add_edge(0, floor);
  EXPECT_EQ(StoreLayers(g).frozen_edges(Direction::out), floor);
  EXPECT_EQ(StoreLayers(g).chunk_pending(Direction::out, 0), 0u);
  EXPECT_EQ(StoreLayers(g).delta(Direction::out).live_entries, 0u);
  expect_invariants(g);
}

// Over a long stream of scattered changes on a loaded graph, every chunk stays below its
// threshold after each batch, so the logs stay a bounded fraction of the graph.
TEST(DynamicGraph, LongStreamKeepsEveryChunkBelowItsThreshold) {
  for (const bool directed : {false, true}) {
    std::mt19937 rng(5 + directed);
    const VertexId n = 20000;
    std::vector<VertexId> u(100000), v(100000);
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = rng() % n, v[i] = rng() % n;
    DynamicGraph g = DynamicGraph::from_edges(directed, u.data(), v.data(), u.size());
    for (int round = 0; round < 60; ++round) {
      UpdateBatch batch;
      for (int i = 0; i < 2000; ++i) {
        const std::size_t k = rng() % u.size();
        if (i % 2) {
          batch.remove(u[k], v[k]);
        } else {
          u[k] = rng() % n;
          v[k] = rng() % n;
          batch.add(u[k], v[k]);
        }
      }
      g.apply(batch);
      for (const Direction d : {Direction::out, Direction::in}) {
        if (d == Direction::in && !directed) continue;
        const ChunkedCsr& base = StoreLayers(g).base(d);
        for (std::size_t c = 0; c < base.chunks.size(); ++c) {
          ASSERT_FALSE(CompactionPolicy::rewrite_chunk(StoreLayers(g).chunk_pending(d, c),
                                                       base.chunks[c].targets.size(),
                                                       base.chunks[c].count, 1.0))
              << "round " << round << " chunk " << c;
        }
      }
    }
    EXPECT_LT(StoreLayers(g).delta(Direction::out).live_entries, StoreLayers(g).frozen_edges(Direction::out) / 4);
    expect_invariants(g);
  }
}

// Adding and removing the same edges over and over must not grow anything.
TEST(DynamicGraph, ChurnOnTheSameEdgesKeepsStorageFlat) {
  for (const bool directed : {false, true}) {
    DynamicGraph g(2, directed);
    UpdateBatch churn;
    for (int i = 0; i < 200000; ++i) {
      churn.add(0, 1);
      churn.remove(0, 1);
    }
    for (int round = 0; round < 5; ++round) g.apply(churn);
    EXPECT_LE(StoreLayers(g).delta(Direction::out).storage(), 2u);
    EXPECT_LE(StoreLayers(g).delta(Direction::in).storage(), 2u);
    EXPECT_EQ(StoreLayers(g).delta(Direction::out).live_entries, 0u);
    g.compact();  // nothing pending, but the storage is given back
    EXPECT_EQ(StoreLayers(g).delta(Direction::out).storage(), 0u);
    EXPECT_EQ(StoreLayers(g).delta(Direction::in).storage(), 0u);
    EXPECT_EQ(g.version(), 5u);
  }
}

TEST(DynamicGraph, RemoveAndReAddFrozenEdgeLeavesNoEntry) {
  for (const bool directed : {false, true}) {
    DynamicGraph g(4, directed);
    g.add_edge(1, 2);
    g.compact();
    EXPECT_EQ(StoreLayers(g).delta(Direction::out).live_entries, 0u);
    EXPECT_EQ(StoreLayers(g).delta(Direction::out).storage(), 0u);
    EXPECT_EQ(StoreLayers(g).frozen_edges(Direction::out), directed ? 1u : 2u);
    EXPECT_EQ(StoreLayers(g).frozen_edges(Direction::in), StoreLayers(g).frozen_edges(Direction::out));
    g.remove_edge(1, 2);
    EXPECT_EQ(StoreLayers(g).delta(Direction::out).absent_entries, directed ? 1u : 2u);
    EXPECT_EQ(StoreLayers(g).delta(Direction::in).absent_entries, directed ? 1u : 0u);
    EXPECT_FALSE(g.has_edge(1, 2));
    g.add_edge(1, 2);
    EXPECT_EQ(StoreLayers(g).delta(Direction::out).live_entries, 0u);
    EXPECT_EQ(StoreLayers(g).delta(Direction::in).live_entries, 0u);
    EXPECT_EQ(in_neighbors(g, 2), (std::vector<VertexId>{1}));
    const auto version = g.version();
    g.compact();
    EXPECT_EQ(g.version(), version);
    expect_invariants(g);
  }
}

// Override arrays written by the single-vertex operations are folded back into the base index
// by compact() and by rewriting their chunk, without changing a list.
TEST(DynamicGraph, OverridesFoldBackIntoBase) {
  for (const bool whole : {true, false}) {
    DynamicGraph g(0, true);
    UpdateBatch batch;
    for (VertexId x = 4; x < 54; ++x) {
      for (VertexId hub = 0; hub < 4; ++hub) batch.add(x, hub);
    }
    g.apply(batch);
    g.materialize_all(Direction::out);
    g.materialize_all(Direction::in);
    EXPECT_EQ(StoreLayers(g).delta(Direction::out).live_entries, 0u);
    EXPECT_EQ(StoreLayers(g).delta(Direction::in).live_entries, 0u);
    EXPECT_EQ(StoreLayers(g).overrides(Direction::out).size(), 50u);
    EXPECT_EQ(StoreLayers(g).overrides(Direction::in).size(), 4u);
    g.add_edge(20, 5);
    const auto before = g.neighbors(20);
    if (whole) {
      g.compact();
    } else {
      g.rewrite_chunk(Direction::out, 0);
      g.rewrite_chunk(Direction::in, 0);
    }
    EXPECT_TRUE(StoreLayers(g).overrides(Direction::out).empty());
    EXPECT_TRUE(StoreLayers(g).overrides(Direction::in).empty());
    EXPECT_EQ(StoreLayers(g).frozen_edges(Direction::out), 201u);
    EXPECT_EQ(StoreLayers(g).frozen_edges(Direction::in), 201u);
    EXPECT_EQ(g.neighbors(20), before);
    EXPECT_EQ(in_neighbors(g, 3).size(), 50u);
    expect_invariants(g);
  }
}

TEST(DynamicGraph, CompactionPassDecisions) {
  DynamicGraph g(0, true);
  // Vertex 1 gets 3 entries against no frozen list (3/8 < 0.5: kept); vertex 2 gets 4
  // (4/8 >= 0.5: materialised).
  UpdateBatch batch;
  for (VertexId y = 10; y < 13; ++y) batch.add(1, y);
  for (VertexId y = 10; y < 14; ++y) batch.add(2, y);
  g.apply(batch);
  EXPECT_TRUE(g.compaction_pass(Direction::out, 0.5));
  EXPECT_EQ(StoreLayers(g).frozen_edges(Direction::out), 4u);
  EXPECT_EQ(StoreLayers(g).delta(Direction::out).run_length(1), 3u);
  EXPECT_EQ(StoreLayers(g).delta(Direction::out).run_length(2), 0u);
  EXPECT_FALSE(g.compaction_pass(Direction::out, 0.5));
  // A materialised vertex that loses every edge is stored as an empty override.
  UpdateBatch removal;
  for (VertexId y = 10; y < 14; ++y) removal.remove(2, y);
  g.apply(removal);
  g.compact();
  EXPECT_EQ(StoreLayers(g).frozen_edges(Direction::out), 3u);
  EXPECT_TRUE(g.neighbors(2).empty());
  expect_invariants(g);
}

TEST(DynamicGraph, MaterializeAllMovesEveryRunIntoOverrides) {
  DynamicGraph g(6, true);
  UpdateBatch batch;
  batch.add(0, 1);
  batch.add(0, 2);
  batch.add(3, 1);
  g.apply(batch);
  g.materialize_all(Direction::out);
  EXPECT_EQ(StoreLayers(g).delta(Direction::out).live_entries, 0u);
  EXPECT_EQ(StoreLayers(g).overrides(Direction::out).size(), 2u);
  EXPECT_EQ(StoreLayers(g).frozen_edges(Direction::out), 3u);
  EXPECT_EQ(StoreLayers(g).delta(Direction::in).live_entries, 3u);  // the other direction is untouched
  EXPECT_EQ(g.neighbors(0), (std::vector<VertexId>{1, 2}));
  EXPECT_EQ(in_neighbors(g, 1), (std::vector<VertexId>{0, 3}));
  expect_invariants(g);
}

// Small batches are applied event by event and large ones vertex by vertex; both stop at the
// same event.
TEST(DynamicGraph, GrowthThatCannotFitChangesNothing) {
  for (const int filler : {0, 200}) {
    DynamicGraph g(3);
    g.add_edge(0, 1);
    UpdateBatch batch;
    for (int i = 0; i < filler; ++i) batch.add(0, 0);
    batch.add(1, 2);
    batch.add(std::numeric_limits<VertexId>::max(), 0);
    batch.remove(0, 1);
    for (int i = 0; i < filler; ++i) batch.add(2, 2);
    const std::uint64_t changes = g.change_count();
    EXPECT_THROW(g.apply(batch), std::bad_alloc);
    EXPECT_EQ(g.vertex_count(), 3u);
    EXPECT_EQ(g.version(), 1u);  // the failed batch does not advance it...
    EXPECT_GT(g.change_count(), changes);  // ...but cannot hide the events it applied
    EXPECT_TRUE(g.has_edge(2, 1));  // events before the failing one stay applied...
    EXPECT_EQ(g.has_edge(0, 0), filler > 0);
    EXPECT_TRUE(g.has_edge(0, 1));  // ...and those after it do not
    EXPECT_FALSE(g.has_edge(2, 2));
    expect_invariants(g);
  }
  EXPECT_THROW(DynamicGraph(std::uint64_t{1} << 40), std::bad_alloc);
}

struct BulkCase {
  const char* name;
  bool directed;
  bool hub;  // most edges at one vertex with 120000 neighbours, the rest scattered
};

class DynamicGraphFromEdges : public ::testing::TestWithParam<BulkCase> {};

// The bulk load must give what one batch of the same insertions gives: same lists both ways,
// same vertex count and version, with everything in the frozen lists and nothing pending.
TEST_P(DynamicGraphFromEdges, MatchesOneBatch) {
  const auto [name, directed, hub] = GetParam();
  std::mt19937 rng(directed * 2 + hub + 11);
  // Interleaved pairs read with stride 2, as from the rows of an N x 2 array.
  std::vector<VertexId> pairs;
  const VertexId span = hub ? 150000 : 3000;
  for (int i = 0; i < 200000; ++i) {
    VertexId a = rng() % span, b = rng() % span;
    if (hub && i % 4 != 0) {
      a = 77;
      b = static_cast<VertexId>(i) % 120000;  // each neighbour about 1.5 times
    } else if (i % 50 == 0) {
      b = a;  // self-loops
    } else if (i % 37 == 0 && i > 0) {
      a = pairs[pairs.size() - 1];  // reversed repeats of the previous pair
      b = pairs[pairs.size() - 2];
    }
    pairs.push_back(a);
    pairs.push_back(b);
  }
  const DynamicGraph bulk =
      DynamicGraph::from_edges(directed, pairs.data(), pairs.data() + 1, pairs.size() / 2, 2);
  DynamicGraph batched(0, directed);
  UpdateBatch batch;
  for (std::size_t i = 0; i < pairs.size(); i += 2) batch.add(pairs[i], pairs[i + 1]);
  batched.apply(batch);
  batched.compact();

  ASSERT_EQ(bulk.vertex_count(), batched.vertex_count());
  EXPECT_EQ(bulk.version(), 1u);
  for (VertexId x = 0; x < bulk.vertex_count(); ++x) {
    ASSERT_EQ(bulk.neighbors(x), batched.neighbors(x)) << x;
    ASSERT_EQ(in_neighbors(bulk, x), in_neighbors(batched, x)) << x;
  }
  EXPECT_EQ(StoreLayers(bulk).frozen_edges(Direction::out), StoreLayers(batched).frozen_edges(Direction::out));
  EXPECT_EQ(StoreLayers(bulk).frozen_edges(Direction::in), StoreLayers(batched).frozen_edges(Direction::in));
  EXPECT_EQ(StoreLayers(bulk).delta(Direction::out).live_entries + StoreLayers(bulk).delta(Direction::in).live_entries, 0u);
  EXPECT_TRUE(StoreLayers(bulk).overrides(Direction::out).empty() && StoreLayers(bulk).overrides(Direction::in).empty());
  expect_invariants(bulk);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DynamicGraphFromEdges,
                         ::testing::Values(BulkCase{"directed", true, false},
                                           BulkCase{"undirected", false, false},
                                           BulkCase{"directed_hub", true, true},
                                           BulkCase{"undirected_hub", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DynamicGraph, FromEdgesEdgeCases) {
  const DynamicGraph empty = DynamicGraph::from_edges(true, nullptr, nullptr, 0);
  EXPECT_EQ(empty.vertex_count(), 0u);
  EXPECT_EQ(empty.version(), 0u);

  // Later changes go through the logs over the bulk-loaded lists as over compacted ones.
  const std::vector<VertexId> u{5, 1, 1}, v{1, 5, 1};
  DynamicGraph g = DynamicGraph::from_edges(false, u.data(), v.data(), u.size());
  EXPECT_EQ(g.vertex_count(), 6u);
  EXPECT_EQ(g.neighbors(1), (std::vector<VertexId>{1, 5}));
  EXPECT_EQ(StoreLayers(g).frozen_edges(Direction::out), 3u);
  g.remove_edge(5, 1);
  g.add_edge(0, 1);
  EXPECT_EQ(g.neighbors(1), (std::vector<VertexId>{0, 1}));
  EXPECT_TRUE(g.neighbors(5).empty());
  EXPECT_EQ(g.version(), 3u);
  expect_invariants(g);

  // Growth that can never fit is refused before anything is built.
  const std::vector<VertexId> far{std::numeric_limits<VertexId>::max()};
  EXPECT_THROW(DynamicGraph::from_edges(true, far.data(), far.data(), 1), std::bad_alloc);
}

struct RandomCase {
  bool directed;
  unsigned seed;
};

class DynamicGraphRandom : public ::testing::TestWithParam<RandomCase> {};

// Random batches, compaction passes and compact() calls against a set-of-edges model.
TEST_P(DynamicGraphRandom, MatchesEdgeSetModel) {
  const auto [directed, seed] = GetParam();
  std::mt19937 rng(seed);
  DynamicGraph g(0, directed);
  DynamicGraph by_event(0, directed);  // the same batches taken one event at a time
  std::vector<std::set<VertexId>> model;  // out-neighbours per vertex
  for (int round = 0; round < 40; ++round) {
    UpdateBatch batch;
    std::vector<VertexId> named;
    // Every few rounds a large batch around a few hubs pushes the log past the pass trigger.
    const bool large = round % 7 == 6;
    const int size = large ? 70000 : static_cast<int>(rng() % 400);
    const VertexId span = 60 + round * 5;
    for (int i = 0; i < size; ++i) {
      const VertexId u = large ? rng() % 64 : rng() % span;
      const VertexId v = rng() % (large ? 30000 : span);
      const bool insert = rng() % 3 != 0;
      insert ? batch.add(u, v) : batch.remove(u, v);
      named.push_back(u);
      named.push_back(v);
      if (model.size() <= std::max(u, v)) model.resize(std::max(u, v) + std::size_t{1});
      for (const auto& [x, y] : {std::pair{u, v}, std::pair{v, u}}) {
        if (insert) {
          model[x].insert(y);
        } else {
          model[x].erase(y);
        }
        if (directed) break;
      }
    }
    const std::uint64_t changes = g.change_count();
    g.apply(batch);
    EXPECT_EQ(g.change_count() > changes, !batch.empty());
    if (!large) {
      for (const EdgeUpdate& e : batch) by_event.apply_event(e);
      if (!batch.empty()) by_event.finish_batch();
      ASSERT_EQ(by_event.version(), g.version());
      ASSERT_EQ(by_event.vertex_count(), g.vertex_count());
    } else {
      by_event.apply(batch);
    }
    // The log's bookkeeping after the small batches (the whole graph is walked; after the
    // large ones that walk is too slow to repeat).
    if (round < 6) expect_invariants(g);
    if (rng() % 5 == 0) g.compact();
    ASSERT_EQ(g.vertex_count(), model.size());
    // Every vertex named by the batch each round, and the whole graph every fourth round.
    if (round % 4 == 3 || round == 39) {
      named.resize(model.size());
      std::iota(named.begin(), named.end(), VertexId{0});
    }
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    for (const VertexId x : named) {
      const std::vector<VertexId> expected(model[x].begin(), model[x].end());
      ASSERT_EQ(g.neighbors(x), expected) << "round " << round << " vertex " << x;
      ASSERT_EQ(by_event.neighbors(x), expected) << "round " << round << " vertex " << x;
    }
  }
  expect_invariants(g);
  expect_invariants(by_event);
  EXPECT_GT(StoreLayers(g).frozen_edges(Direction::out), 0u);
}

INSTANTIATE_TEST_SUITE_P(Directions, DynamicGraphRandom,
                         ::testing::Values(RandomCase{true, 1}, RandomCase{false, 2},
                                           RandomCase{true, 3}, RandomCase{false, 4}),
                         [](const auto& info) {
                           return std::string(info.param.directed ? "directed" : "undirected") +
                                  "_seed" + std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace brivanta::test_dynamic_graph
