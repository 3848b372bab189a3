#include "brivanta/analytics/dynamic_pagerank.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "brivanta/graph/dynamic_graph.hpp"
#include "plain_graph.hpp"

namespace brivanta::test_dynamic_pagerank {
namespace {

using test_support::GraphKind;
using test_support::PlainGraph;

// Push-style power iteration over the plain graph, dangling mass spread uniformly, run until
// the vector stops moving: the exact vector for these tests' purposes.
std::vector<double> power_iteration(const PlainGraph& g, double d) {
  const std::uint64_t n = g.vertex_count();
  std::vector<double> x(n, 1.0 / static_cast<double>(n));
  for (int it = 0; it < 100000; ++it) {
    double dangling = 0.0;
    for (VertexId u = 0; u < n; ++u) {
      if (g.out_degree(u) == 0) dangling += x[u];
    }
    std::vector<double> next(n, ((1.0 - d) + d * dangling) / static_cast<double>(n));
    for (VertexId u = 0; u < n; ++u) {
      const std::uint64_t k = g.out_degree(u);
      g.for_each_out_neighbor(u, [&](VertexId w) { next[w] += d * x[u] / static_cast<double>(k); });
    }
    double change = 0.0;
    for (VertexId u = 0; u < n; ++u) change += std::fabs(next[u] - x[u]);
    x = std::move(next);
    if (change < 1e-15) break;
  }
  return x;
}

struct Case {
  const char* name;
  bool directed;
  VertexId n;
  int edges_per_vertex;
  int batch;           // events per batch
  int growth;          // new vertices a batch may name
  double tolerance;
  double damping;
};

const Case kCases[] = {
    {"directed_single_events", true, 400, 3, 1, 0, 1e-6, 0.85},
    {"directed_batches_with_growth", true, 300, 2, 40, 3, 1e-6, 0.85},
    {"undirected_batches", false, 300, 3, 25, 0, 1e-6, 0.85},
    {"undirected_large_batches_with_growth", false, 200, 2, 400, 5, 1e-5, 0.85},
    {"directed_loose_tolerance_low_damping", true, 250, 2, 10, 2, 1e-3, 0.5},
    {"directed_tight_tolerance_high_damping", true, 150, 3, 5, 1, 1e-9, 0.95},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DynamicPageRankStreams : public ::testing::TestWithParam<std::tuple<Case, GraphKind>> {};

// Random batches of insertions and removals with self-loops, repeated events, vertices that
// lose their last out-edge or gain their first, growth, and now and then a change behind the
// analytic's back followed by recompute(): after every step the values are within error_bound
// of the plain power iteration, error_bound is within the tolerance, and the values sum to 1.
template <typename G>
void tracks_the_power_iteration(const Case& c) {
  std::mt19937_64 rng(c.n * 7 + static_cast<unsigned>(c.batch));
  G g(c.n, c.directed);
  PlainGraph plain(c.n, c.directed);
  UpdateBatch initial;
  for (VertexId x = 0; x < c.n; ++x) {
    if (x % 5 == 0) continue;  // starts dangling
    for (int k = 0; k < c.edges_per_vertex; ++k) initial.add(x, static_cast<VertexId>(rng() % c.n));
  }
  g.apply(initial);
  plain.apply(initial);
  BasicDynamicPageRank<G> pr(g, c.damping, c.tolerance);
  const auto check = [&](int round) {
    const std::vector<double> want = power_iteration(plain, c.damping);
    const std::vector<double> got = pr.values();
    ASSERT_EQ(got.size(), want.size()) << round;
    double error = 0.0;
    double total = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      error += std::fabs(got[i] - want[i]);
      total += got[i];
    }
    EXPECT_LE(error, pr.error_bound()) << round;
    EXPECT_LE(pr.error_bound(), c.tolerance) << round;
    EXPECT_NEAR(total, 1.0, 1e-12) << round;
  };
  check(-1);
  for (int round = 0; round < 30; ++round) {
    const auto range = static_cast<VertexId>(g.vertex_count());
    UpdateBatch b;
    for (int i = 0; i < c.batch; ++i) {
      const auto u = static_cast<VertexId>(rng() % range);
      const auto v = static_cast<VertexId>(rng() % (range + static_cast<VertexId>(c.growth)));
      const std::vector<VertexId> out = plain.neighbors(u);
      switch (rng() % 6) {
        case 0:  // every out-edge of u goes: u becomes dangling
          for (const VertexId w : out) b.remove(u, w);
          break;
        case 1:
          b.add(u, u);
          break;
        case 2:
          if (!out.empty()) b.remove(u, out[rng() % out.size()]);
          break;
        case 3:  // the same event twice, then undone
          b.add(u, v);
          b.add(u, v);
          b.remove(u, v);
          break;
        default:
          b.add(u, v);
      }
    }
    if (round % 10 == 7) {
      // Behind the analytic's back; it notices and starts over.
      g.apply(b);
      plain.apply(b);
      pr.recompute();
    } else if (round % 10 == 8) {
      g.apply(b);
      plain.apply(b);
      UpdateBatch next;
      next.add(0, 1);
      g.apply(next);  // not seen
      plain.apply(next);
      UpdateBatch after;
      after.add(2, 3);
      pr.apply(after);
      plain.apply(after);
    } else {
      pr.apply(b);
      plain.apply(b);
    }
    check(round);
    if (round % 9 == 4) test_support::compact(g);
  }
}

TEST_P(DynamicPageRankStreams, TracksThePowerIteration) {
  const auto& [c, kind] = GetParam();
  if (kind == GraphKind::store) {
    tracks_the_power_iteration<DynamicGraph>(c);
  } else {
    tracks_the_power_iteration<PlainGraph>(c);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DynamicPageRankStreams,
                         ::testing::Combine(::testing::ValuesIn(kCases), test_support::both_graph_kinds()),
                         [](const auto& info) { return test_support::case_and_graph_name(info); });

// Empty graphs, growth from nothing, an empty batch, top(k) order and the refused arguments.
TEST(DynamicPageRank, EdgesOfTheSurface) {
  DynamicGraph g(0, true);
  BasicDynamicPageRank<DynamicGraph> pr(g, 0.85, 1e-6);
  EXPECT_TRUE(pr.values().empty());
  EXPECT_EQ(pr.error_bound(), 0.0);
  EXPECT_TRUE(pr.top(3).empty());
  UpdateBatch star;
  for (VertexId x = 1; x < 5; ++x) star.add(x, 0);
  pr.apply(star);
  ASSERT_EQ(pr.values().size(), 5u);
  EXPECT_LE(pr.error_bound(), 1e-6);
  const auto top = pr.top(3);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].first, 0u);
  // The four leaves tie: by ascending id.
  EXPECT_EQ(top[1].first, 1u);
  EXPECT_EQ(top[2].first, 2u);
  EXPECT_EQ(pr.top(10).size(), 5u);
  const std::uint64_t version = g.version();
  pr.apply(UpdateBatch{});
  EXPECT_EQ(g.version(), version);
  EXPECT_EQ(pr.last_pushed(), 0u);
  for (const auto& [d, tol] : {std::pair{1.0, 1e-6}, {-0.1, 1e-6}, {NAN, 1e-6}, {0.85, 0.0}, {0.85, 1e-11}, {0.85, 2.0}, {0.85, NAN}}) {
    EXPECT_THROW(BasicDynamicPageRank<DynamicGraph>(g, d, tol), std::invalid_argument) << d << " " << tol;
  }
}

}  // namespace
}  // namespace brivanta::test_dynamic_pagerank
