#include "brivanta/analytics/pagerank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "brivanta/graph/dynamic_graph.hpp"
#include "brivanta/graph/store_layers.hpp"
#include "plain_graph.hpp"

namespace brivanta::test_pagerank {
namespace {

using test_support::GraphKind;
using test_support::PlainGraph;
using PageRank = BasicIncrementalPageRank<DynamicGraph>;

// The graph as a set of directed pairs, changed by the same events as the store but kept by the
// test itself, so the reference never reads the store.
struct EdgeModel {
  std::uint64_t n = 0;
  bool directed = false;
  std::set<std::pair<VertexId, VertexId>> edges;

  void apply(const UpdateBatch& batch) {
    for (const EdgeUpdate& e : batch) {
      n = std::max<std::uint64_t>(n, std::uint64_t{std::max(e.u, e.v)} + 1);
      for (const auto& pair : {std::pair{e.u, e.v}, std::pair{e.v, e.u}}) {
        if (e.insert) {
          edges.insert(pair);
        } else {
          edges.erase(pair);
        }
        if (directed || e.u == e.v) break;
      }
    }
  }
};

// Push-style power iteration over the model: every edge sends its tail's share to its head, and
// the dangling mass is spread over all vertices. A different summation order from the analytic's
// pull, so the two agree to rounding, not bit for bit.
std::vector<double> reference_pagerank(const EdgeModel& m, double d, int iterations) {
  const std::uint64_t n = m.n;
  const std::vector<std::pair<VertexId, VertexId>> edges(m.edges.begin(), m.edges.end());
  std::vector<std::uint64_t> degree(n, 0);
  for (const auto& [u, v] : edges) ++degree[u];
  std::vector<double> x(n, 1.0 / static_cast<double>(n));
  for (int it = 0; it < iterations; ++it) {
    double dangling = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) dangling += degree[i] == 0 ? x[i] : 0.0;
    std::vector<double> next(n, (1.0 - d + d * dangling) / static_cast<double>(n));
    for (const auto& [u, v] : edges) next[v] += d * x[u] / static_cast<double>(degree[u]);
    x = std::move(next);
  }
  return x;
}

double l1_distance(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
  return sum;
}

double linf_distance(const std::vector<double>& a, const std::vector<double>& b) {
  double most = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::fabs(a[i] - b[i]));
  return most;
}

template <typename G>
UpdateBatch random_batch(std::mt19937_64& rng, const G& g, int events, bool grow) {
  UpdateBatch b;
  const auto range = static_cast<VertexId>(g.vertex_count());
  for (int i = 0; i < events; ++i) {
    const VertexId u = static_cast<VertexId>(rng() % range);
    const VertexId v = static_cast<VertexId>(rng() % range);
    if (rng() % 3 == 0) {
      b.remove(u, v);
    } else {
      b.add(u, v);
    }
  }
  if (grow) b.add(static_cast<VertexId>(rng() % range), range + static_cast<VertexId>(rng() % 3));
  return b;
}

// One full computation done the plainest way, through the graph's callbacks: the dangling mass
// over all vertices, each share divided where it is added, a separate next vector. The analytic
// organises the same work differently and must agree with this to the bit.
template <typename G>
PageRankResult plain_full(const G& g, double d, std::uint64_t max_iterations, double tol) {
  PageRankResult r;
  const std::uint64_t n = g.vertex_count();
  const double count = static_cast<double>(n);
  std::vector<double> x(n, 1.0 / count);
  while (r.iterations < max_iterations) {
    double mass = 0.0;
    for (VertexId i = 0; i < n; ++i) {
      if (g.out_degree(i) == 0) mass += x[i];
    }
    std::vector<double> next(n, (mass * d) / count + (1.0 - d) / count);
    for (VertexId j = 0; j < n; ++j) {
      double acc = 0.0;
      g.for_each_in_neighbor(j, [&](VertexId w) { acc += x[w] / static_cast<double>(g.out_degree(w)); });
      next[j] = acc * d + next[j];
    }
    r.residual_l1 = 0.0;
    r.residual_linf = 0.0;
    for (VertexId i = 0; i < n; ++i) {
      const double change = std::fabs(next[i] - x[i]);
      r.residual_l1 += change;
      if (change > r.residual_linf) r.residual_linf = change;
    }
    x = std::move(next);
    ++r.iterations;
    if (r.residual_linf <= tol) {
      r.converged = true;
      break;
    }
  }
  r.values = std::move(x);
  return r;
}

void expect_same_run(const PageRankResult& got, const PageRankResult& want) {
  EXPECT_EQ(got.values, want.values);
  EXPECT_EQ(got.iterations, want.iterations);
  EXPECT_EQ(got.residual_l1, want.residual_l1);
  EXPECT_EQ(got.residual_linf, want.residual_linf);
  EXPECT_EQ(got.converged, want.converged);
}

class PageRankKinds : public ::testing::TestWithParam<bool> {};
// The same, over the store and over the plain graph.
class PageRankStreams : public ::testing::TestWithParam<std::tuple<bool, GraphKind>> {};

// Full computations against the push reference on a graph whose lists are split between the
// frozen layer and pending changes (before and after compact), with dangling vertices and
// self-loops. A fixed iteration count (a tolerance that never passes) pins the iteration itself;
// the plain steps pin every run to the bit.
template <typename G>
void full_computation_matches_push_reference(bool directed) {
  std::mt19937_64 rng(directed ? 3 : 4);
  G g(150, directed);
  EdgeModel model{150, directed, {}};
  BasicIncrementalPageRank<G> pr(g, 0.85);
  for (int round = 0; round < 4; ++round) {
    UpdateBatch b = random_batch(rng, g, 400, round == 2);
    b.add(7, 7);
    g.apply(b);
    model.apply(b);
    if (round == 1) test_support::compact(g);
    for (const double d : {0.85, 0.5}) {
      const BasicIncrementalPageRank<G> other(g, d);
      const PageRankResult fixed = other.compute_full(40, -1.0);
      EXPECT_EQ(fixed.iterations, 40u);
      EXPECT_FALSE(fixed.converged);
      EXPECT_LT(linf_distance(fixed.values, reference_pagerank(model, d, 40)), 1e-15);
      const PageRankResult converged = other.compute_full(500, 1e-13);
      EXPECT_TRUE(converged.converged);
      EXPECT_LE(converged.residual_linf, 1e-13);
      EXPECT_LT(converged.iterations, 500u);
      // The same runs as the plain steps, bit for bit, and the constructor's run among them.
      expect_same_run(fixed, plain_full(g, d, 40, -1.0));
      expect_same_run(converged, plain_full(g, d, 500, 1e-13));
      EXPECT_EQ(other.values(), plain_full(g, d, 200, 1e-12).values);
    }
  }
}

TEST_P(PageRankStreams, FullComputationMatchesPushReference) {
  const auto& [directed, kind] = GetParam();
  if (kind == GraphKind::store) {
    full_computation_matches_push_reference<DynamicGraph>(directed);
  } else {
    full_computation_matches_push_reference<PlainGraph>(directed);
  }
}

// Lists read straight from the frozen layer across several chunks, among lists with pending
// changes and vertices beyond the frozen layer, give the plain steps' run to the bit.
TEST_P(PageRankKinds, FullComputationAcrossChunks) {
  const bool directed = GetParam();
  std::mt19937_64 rng(directed ? 5 : 6);
  const VertexId n = 3 * 4096 + 1001;
  DynamicGraph g(n, directed);
  UpdateBatch initial;
  for (VertexId i = 0; i < 4 * n; ++i) {
    initial.add(static_cast<VertexId>(rng() % n), static_cast<VertexId>(rng() % n));
  }
  g.apply(initial);
  g.compact();
  g.apply(random_batch(rng, g, 300, true));  // grows past the frozen layer
  ASSERT_GT(StoreLayers(g).delta(Direction::out).live_entries, 0u);
  const PageRank pr(g, 0.85);
  expect_same_run(pr.compute_full(30, -1.0), plain_full(g, 0.85, 30, -1.0));
}

// A stream of random batches of every kind (dangling changes, growth, compaction, repeated
// events) through two analytics over two copies of the graph: after `apply` the validation
// reports the true distance to the reference; after `apply_validated` the vector is within its
// tolerances of the reference or was replaced by it. The graph is sparse and the repair
// tolerances loose enough that many repairs stay local.
template <typename G>
void repairs_and_validations_track_the_reference(bool directed) {
  std::mt19937_64 rng(directed ? 21 : 22);
  const VertexId n = 1500;
  G g(n, directed);
  G g_validated(n, directed);
  EdgeModel model{n, directed, {}};
  {
    // A ring through all but two vertices, which start dangling, plus one random edge each.
    UpdateBatch initial;
    for (VertexId x = 0; x < n - 2; ++x) {
      initial.add(x, x + 1 < n - 2 ? x + 1 : 0);
      initial.add(x, static_cast<VertexId>(rng() % n));
    }
    g.apply(initial);
    g_validated.apply(initial);
    model.apply(initial);
  }
  BasicIncrementalPageRank<G> pr(g, 0.85);
  BasicIncrementalPageRank<G> validated(g_validated, 0.85);
  int local = 0;
  int accepted_local = 0;
  int replaced = 0;
  for (int round = 0; round < 30; ++round) {
    const int events = 1 + static_cast<int>(rng() % 8);
    const UpdateBatch b = random_batch(rng, g, events, round % 15 == 14);
    if (round % 10 == 5) test_support::compact(g);
    model.apply(b);
    const std::vector<double> ref = reference_pagerank(model, 0.85, 250);

    pr.apply(b, PageRank::default_local_iterations, 1e-6, PageRank::default_full_fallback_fraction);
    const std::vector<double> values = pr.values();
    ASSERT_EQ(values.size(), ref.size());
    // A reference run converged far below the repair's errors, so its distance is the true one.
    const PageRankValidation check = pr.validate_against_full(1000, 1e-14, 1e-6, 1e-7);
    EXPECT_TRUE(check.reference_converged);
    const double l1 = l1_distance(values, ref);
    const double linf = linf_distance(values, ref);
    EXPECT_NEAR(check.l1_error, l1, 1e-6 * l1 + 1e-11) << "round " << round;
    EXPECT_NEAR(check.linf_error, linf, 1e-6 * linf + 1e-12) << "round " << round;
    EXPECT_EQ(check.local_residual_l1, pr.last_residual_l1());
    EXPECT_EQ(pr.values(), values);  // validation changes nothing
    if (pr.last_repaired_vertices() < g.vertex_count()) ++local;

    // Now and then a single sweep leaves most of the change unrepaired, which the validation
    // must catch.
    const std::uint64_t sweeps = round % 5 == 3 ? 1 : 64;
    const PageRankValidation r =
        validated.apply_validated(b, sweeps, 1e-7, 0.95, 500, 1e-12, 1e-4, 1e-5);
    const std::vector<double> repaired = validated.values();
    ASSERT_EQ(repaired.size(), ref.size());
    EXPECT_NE(r.within_tolerance, r.fallback_applied);
    if (r.fallback_applied) {
      // The validation's reference stops at a change of 1e-12, some 1e-11 from the fixed point.
      EXPECT_LT(linf_distance(repaired, ref), 1e-10) << "round " << round;
      EXPECT_EQ(validated.last_repaired_vertices(), g.vertex_count());
      ++replaced;
    } else {
      EXPECT_LE(l1_distance(repaired, ref), 1e-4 + 1e-9) << "round " << round;
      EXPECT_LE(linf_distance(repaired, ref), 1e-5 + 1e-10) << "round " << round;
      if (validated.last_repaired_vertices() < g.vertex_count()) ++accepted_local;
    }
  }
  // The stream must exercise the local repair and both verdicts, not only fallbacks.
  EXPECT_GT(local, 8);
  EXPECT_GT(accepted_local, 5);
  EXPECT_GT(replaced, 1);
}

TEST_P(PageRankStreams, RepairsAndValidationsTrackTheReference) {
  const auto& [directed, kind] = GetParam();
  if (kind == GraphKind::store) {
    repairs_and_validations_track_the_reference<DynamicGraph>(directed);
  } else {
    repairs_and_validations_track_the_reference<PlainGraph>(directed);
  }
}

// The outcome of one `apply` as the repair's steps define it.
struct PlainOutcome {
  bool fell_back = true;
  std::uint64_t repaired = 0;
  std::uint64_t sweeps = 0;
  double l1 = 0.0;
  double linf = 0.0;
};

// One `apply` done the plainest way: a full copy of the vector and of every flag per sweep, the
// dangling mass summed over all vertices at every sweep, every out-degree asked of the graph
// where it is used. The analytic organises the same work differently and must agree with this
// to the bit.
template <typename G>
PlainOutcome plain_apply(G& g, std::vector<double>& x, const UpdateBatch& batch,
                         std::uint64_t local_iterations, double tol, double fraction, double d) {
  const auto dangling = [&g](VertexId v) { return v >= g.vertex_count() || g.out_degree(v) == 0; };
  std::vector<std::pair<VertexId, bool>> before;
  for (const EdgeUpdate& e : batch) {
    before.emplace_back(e.u, dangling(e.u));
    if (!g.directed() && e.v != e.u) before.emplace_back(e.v, dangling(e.v));
  }
  g.apply(batch);
  const std::uint64_t n = g.vertex_count();
  const double count = static_cast<double>(n);
  x.resize(n, 1.0 / count);
  PlainOutcome out;
  for (const auto& [v, was] : before) {
    if (dangling(v) != was) return out;
  }
  std::vector<char> seeds(n, 0);
  const auto mark = [&](VertexId w) {
    if (w < n) seeds[w] = 1;
  };
  for (const EdgeUpdate& e : batch) {
    mark(e.u);
    mark(e.v);
    g.for_each_out_neighbor(e.u, mark);
    if (!g.directed()) g.for_each_out_neighbor(e.v, mark);
  }
  const auto flagged = [](const std::vector<char>& f) {
    return static_cast<std::uint64_t>(std::count(f.begin(), f.end(), 1));
  };
  const double product = count * fraction;
  const std::uint64_t threshold = product >= 1.0 ? static_cast<std::uint64_t>(product) : 1;
  if (flagged(seeds) >= threshold) return out;
  std::vector<char> frontier = seeds;
  std::vector<char> repaired = seeds;
  std::uint64_t pending = flagged(seeds);
  while (local_iterations != 0 && pending > 0) {
    ++out.sweeps;
    std::vector<double> next = x;
    std::vector<char> next_frontier(n, 0);
    pending = 0;
    double l1 = 0.0;
    double linf = 0.0;
    double mass = 0.0;
    for (VertexId i = 0; i < n; ++i) {
      if (g.out_degree(i) == 0) mass += x[i];
    }
    const double fill = (mass * d) / count + (1.0 - d) / count;
    for (VertexId v = 0; v < n; ++v) {
      if (frontier[v] == 0) continue;
      double acc = 0.0;
      g.for_each_in_neighbor(v, [&](VertexId w) {
        const std::uint64_t k = g.out_degree(w);
        if (k != 0) acc += x[w] / static_cast<double>(k);
      });
      const double value = acc * d + fill;
      const double delta = std::fabs(value - x[v]);
      next[v] = value;
      l1 += delta;
      if (delta > linf) linf = delta;
      if (!(delta > tol)) continue;
      if (g.out_degree(v) == 0) return out;
      g.for_each_out_neighbor(v, [&](VertexId w) {
        if (w >= n || next_frontier[w] != 0) return;
        next_frontier[w] = 1;
        repaired[w] = 1;
        ++pending;
      });
    }
    x = std::move(next);
    frontier = std::move(next_frontier);
    out.l1 = l1;
    out.linf = linf;
    if (flagged(repaired) >= threshold) return out;
    if (out.sweeps == local_iterations) break;
  }
  out.fell_back = false;
  out.repaired = flagged(repaired);
  return out;
}

// Random batches on graphs with dangling vertices (some of which the repairs reach and move by
// less than the tolerance), vertex counts that are not multiples of 8, growth, compaction,
// repeated events and every sweep cap: the values and statistics of every local repair are
// those of the plain steps, bit for bit, and every fallback is a full computation. Degrees
// change by growth, by removals of present out-edges (a vertex's last ones among them) and by
// batches given to the graph behind the analytic's back, after which its repair reads the
// graph's degrees as they are.
template <typename G>
void repair_matches_the_plain_steps_bit_for_bit(bool directed) {
  std::mt19937_64 rng(directed ? 31 : 32);
  int local = 0;
  for (int graph = 0; graph < 6; ++graph) {
    const auto n = static_cast<VertexId>(300 + rng() % 700);
    G g(n, directed);
    G plain_graph(n, directed);
    UpdateBatch initial;
    for (VertexId x = 0; x < n; ++x) {
      if (x % 37 == 5) continue;  // left without out-edges of their own
      for (int k = 0; k < 3; ++k) initial.add(x, static_cast<VertexId>(rng() % n));
    }
    g.apply(initial);
    plain_graph.apply(initial);
    const double damping = graph % 3 == 2 ? 0.5 : 0.85;
    BasicIncrementalPageRank<G> pr(g, damping);
    std::vector<double> x = pr.values();
    for (int round = 0; round < 40; ++round) {
      // Behind the analytic's back, a vertex with out-edges gains one more; this round's batch
      // then seeds one of its out-neighbours, whose pull reads the vertex's new share. The
      // rounds before and after sweep twice, so that both are usually local repairs.
      const bool behind_round = round % 10 == 2;
      VertexId seeded_by_behind = n;
      if (behind_round) {
        UpdateBatch behind = random_batch(rng, g, 2, round % 20 == 12);
        const auto u = static_cast<VertexId>(rng() % n);
        const std::vector<VertexId> out = g.neighbors(u);
        if (!out.empty()) {
          behind.add(u, static_cast<VertexId>(rng() % n));
          seeded_by_behind = out.front();
        }
        g.apply(behind);
        plain_graph.apply(behind);
      }
      UpdateBatch b = random_batch(rng, g, 1 + static_cast<int>(rng() % 4), round % 13 == 12);
      if (seeded_by_behind != n) b.add(static_cast<VertexId>(rng() % n), seeded_by_behind);
      if (round % 9 == 4) b.add(b.begin()->u, b.begin()->v);  // the same event twice
      if (round % 4 == 1) {
        // A present out-edge goes, or every out-edge of a vertex with few.
        const auto u = static_cast<VertexId>(rng() % g.vertex_count());
        const std::vector<VertexId> out = g.neighbors(u);
        if (out.size() <= 2) {
          for (const VertexId w : out) b.remove(u, w);
        } else {
          b.remove(u, out[rng() % out.size()]);
        }
      }
      if (round % 11 == 10) {
        test_support::compact(g);
        test_support::compact(plain_graph);
      }
      const std::uint64_t sweeps = round % 7 == 3 ? 0 : round % 5 == 1 || behind_round ? 2 : 24;
      const double tol = round % 3 == 0 ? 1e-6 : round % 3 == 1 ? 1e-9 : 1e-12;
      const PlainOutcome want = plain_apply(plain_graph, x, b, sweeps, tol, 0.95, damping);
      pr.apply(b, sweeps, tol, 0.95);
      if (want.fell_back) {
        EXPECT_EQ(pr.last_repaired_vertices(), g.vertex_count()) << graph << "/" << round;
        EXPECT_EQ(pr.values(), plain_full(plain_graph, damping, 200, 1e-12).values) << graph << "/" << round;
        x = pr.values();
        continue;
      }
      ++local;
      ASSERT_EQ(pr.values(), x) << graph << "/" << round;
      EXPECT_EQ(pr.last_repaired_vertices(), want.repaired) << graph << "/" << round;
      EXPECT_EQ(pr.last_repair_iterations(), want.sweeps) << graph << "/" << round;
      EXPECT_EQ(pr.last_residual_l1(), want.l1) << graph << "/" << round;
      EXPECT_EQ(pr.last_residual_linf(), want.linf) << graph << "/" << round;
      EXPECT_FALSE(pr.last_full_recompute_converged());
    }
  }
  EXPECT_GT(local, 60);
}

TEST_P(PageRankStreams, RepairMatchesThePlainStepsBitForBit) {
  const auto& [directed, kind] = GetParam();
  if (kind == GraphKind::store) {
    repair_matches_the_plain_steps_bit_for_bit<DynamicGraph>(directed);
  } else {
    repair_matches_the_plain_steps_bit_for_bit<PlainGraph>(directed);
  }
}

// Batches whose fallback is certain before their repair is done: seeds that reach the limit, a
// dangling head that the first sweep moves, a frontier that reaches the limit in a sweep far
// wider than the others. Each ends as the plain steps' full computation, to the bit, with its
// statistics; the repair that follows (on degrees kept by that computation) is the plain steps'
// one (a single sweep, which reaches no dangling vertex).
template <typename G>
void batches_bound_for_a_fallback() {
  struct Case {
    const char* name;
    bool directed;
    VertexId n;
    int events;
    bool into_dangling;
    double fraction;
  };
  const Case cases[] = {
      {"seeds reach the limit", true, 3000, 600, false, 0.6},
      {"a dangling head moves", true, 3000, 1, true, 0.6},
      {"the frontier reaches the limit", false, 20000, 90, false, 0.3},
  };
  for (const Case& c : cases) {
    std::mt19937_64 rng(c.n + static_cast<unsigned>(c.events));
    // Every seventh vertex of the directed graph has no edges; the undirected one has none.
    const auto dangling = [&](VertexId x) { return c.directed && x % 7 == 0; };
    const auto draw = [&](bool want_dangling) {
      for (;;) {
        const auto x = static_cast<VertexId>(rng() % c.n);
        if (dangling(x) == want_dangling) return x;
      }
    };
    G g(c.n, c.directed);
    G plain_graph(c.n, c.directed);
    UpdateBatch initial;
    for (VertexId x = 0; x < c.n; ++x) {
      if (dangling(x)) continue;
      for (int k = 0; k < 4; ++k) initial.add(x, draw(false));
    }
    g.apply(initial);
    plain_graph.apply(initial);
    BasicIncrementalPageRank<G> pr(g, 0.85);
    std::vector<double> x = pr.values();
    UpdateBatch b;
    for (int i = 0; i < c.events; ++i) b.add(draw(false), draw(c.into_dangling));
    const PlainOutcome want = plain_apply(plain_graph, x, b, 24, 1e-9, c.fraction, 0.85);
    ASSERT_TRUE(want.fell_back) << c.name;
    pr.apply(b, 24, 1e-9, c.fraction);
    const PageRankResult full = plain_full(plain_graph, 0.85, 200, 1e-12);
    EXPECT_EQ(pr.values(), full.values) << c.name;
    EXPECT_EQ(pr.last_repaired_vertices(), c.n) << c.name;
    EXPECT_EQ(pr.last_repair_iterations(), full.iterations) << c.name;
    EXPECT_EQ(pr.last_residual_l1(), full.residual_l1) << c.name;
    EXPECT_TRUE(pr.last_full_recompute_converged()) << c.name;

    x = pr.values();
    UpdateBatch small;
    small.add(draw(false), draw(false));
    const PlainOutcome next = plain_apply(plain_graph, x, small, 1, 1e-9, 0.95, 0.85);
    pr.apply(small, 1, 1e-9, 0.95);
    ASSERT_FALSE(next.fell_back) << c.name;
    EXPECT_EQ(pr.values(), x) << c.name;
    EXPECT_EQ(pr.last_repair_iterations(), next.sweeps) << c.name;
    EXPECT_EQ(pr.last_residual_l1(), next.l1) << c.name;
  }
}

TEST(PageRank, BatchesBoundForAFallbackEndAsTheFullComputation) {
  batches_bound_for_a_fallback<DynamicGraph>();
  batches_bound_for_a_fallback<PlainGraph>();
}

INSTANTIATE_TEST_SUITE_P(Graphs, PageRankKinds, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "directed" : "undirected"); });
INSTANTIATE_TEST_SUITE_P(Graphs, PageRankStreams,
                         ::testing::Combine(::testing::Values(false, true), test_support::both_graph_kinds()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "directed" : "undirected") +
                                  (std::get<1>(info.param) == GraphKind::store ? "_store" : "_plain");
                         });

// A threshold of n * fraction beyond the 64-bit range saturates: the repair never falls back by
// size, as with any fraction of at least (n + 1) / n.
TEST(PageRank, HugeFallbackFractionNeverFallsBackBySize) {
  for (const double fraction : {1.2, 1e300, std::numeric_limits<double>::infinity()}) {
    DynamicGraph g(5, true);
    UpdateBatch ring;
    for (VertexId x = 0; x < 5; ++x) ring.add(x, (x + 1) % 5);
    g.apply(ring);
    PageRank pr(g, 0.85);
    UpdateBatch chord;
    chord.add(0, 2);
    // The change circles the ring, decaying by 0.85 per sweep: it is still moving at the cap.
    pr.apply(chord, PageRank::default_local_iterations, PageRank::default_tol, fraction);
    EXPECT_EQ(pr.last_full_recompute_converged(), false) << fraction;
    EXPECT_EQ(pr.last_repaired_vertices(), 5u) << fraction;
    EXPECT_EQ(pr.last_repair_iterations(), 24u) << fraction;
  }
}

}  // namespace
}  // namespace brivanta::test_pagerank
