#include "brivanta/analytics/core_maintenance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "brivanta/analytics/component_sizes.hpp"
#include "brivanta/graph/dynamic_graph.hpp"
#include "core_reference.hpp"

namespace brivanta::test_core_maintenance {
namespace {

using test_support::reference_cores;

// The size of x's component, by a plain search.
std::uint64_t component_size(const DynamicGraph& g, VertexId x) {
  std::set<VertexId> seen{x};
  std::vector<VertexId> stack{x};
  while (!stack.empty()) {
    const VertexId y = stack.back();
    stack.pop_back();
    for (const VertexId z : g.neighbors(y)) {
      if (seen.insert(z).second) stack.push_back(z);
    }
  }
  return seen.size();
}

struct Stream {
  const char* name;
  VertexId vertices;
  VertexId cluster;    // edges stay inside blocks of this many vertices, but for a few
  int delete_percent;  // share of events that remove a present edge
  int loop_percent;    // share of insertions that are self-loops
};

class CoreMaintenanceStream : public ::testing::TestWithParam<Stream> {};

// Random single events, each checked at once: core numbers against a peeling, component sizes
// against a search. The streams cover one dense component whose core numbers move up and down
// by a level at a time (and that removals split now and then), many small ones that removals
// cut apart and insertions join, and self-loops.
TEST_P(CoreMaintenanceStream, MatchesPeelingAndSearchAfterEveryEvent) {
  const Stream& c = GetParam();
  std::mt19937_64 rng(c.vertices * 131 + c.delete_percent * 7 + c.loop_percent);
  DynamicGraph g(c.vertices);
  std::vector<std::uint32_t> core(c.vertices, 0);
  std::vector<VertexId> order(c.vertices);
  for (VertexId x = 0; x < c.vertices; ++x) order[x] = x;
  detail::CoreMaintenance<DynamicGraph> maintenance;
  detail::ComponentSizes<DynamicGraph> sizes;
  maintenance.build(order, core);
  sizes.build(g);
  std::vector<std::pair<VertexId, VertexId>> present;
  std::uint64_t changes = 0;
  const auto note = [&](VertexId, std::uint32_t) { ++changes; };
  for (int step = 0; step < 2000; ++step) {
    UpdateBatch one;
    if (!present.empty() && static_cast<int>(rng() % 100) < c.delete_percent) {
      const std::size_t i = rng() % present.size();
      const auto [u, v] = present[i];
      present[i] = present.back();
      present.pop_back();
      one.remove(u, v);
      g.apply(one);
      maintenance.removed(g, core, u, v, note);
      sizes.separate(g, u, v);
    } else {
      const VertexId u = static_cast<VertexId>(rng() % c.vertices);
      const VertexId base = u / c.cluster * c.cluster;
      VertexId v = base + static_cast<VertexId>(rng() % c.cluster);
      if (static_cast<int>(rng() % 100) < c.loop_percent) v = u;
      if (rng() % 50 == 0) v = static_cast<VertexId>(rng() % c.vertices);
      if (v >= c.vertices || g.has_edge(u, v)) continue;
      present.emplace_back(u, v);
      one.add(u, v);
      g.apply(one);
      sizes.join(u, v);
      maintenance.inserted(g, core, u, v, note);
    }
    ASSERT_EQ(core, reference_cores(g)) << "step " << step;
    for (VertexId x = 0; x < c.vertices; x += 1 + c.vertices / 16) {
      ASSERT_EQ(sizes.size_of_root(sizes.root(x)), component_size(g, x)) << "step " << step;
    }
  }
  EXPECT_GT(changes, 100u);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CoreMaintenanceStream,
    ::testing::Values(Stream{"one_dense_component_inserts", 40, 40, 5, 0},
                      Stream{"one_dense_component_mixed", 40, 40, 45, 3},
                      Stream{"sparse_mixed_with_loops", 80, 80, 40, 10},
                      Stream{"many_small_components", 90, 6, 45, 5},
                      Stream{"removal_heavy", 60, 20, 60, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brivanta::test_core_maintenance
