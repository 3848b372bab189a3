// BasicStream against each analytic alone: a stream of every analytic over one graph, and each
// analytic over a graph of its own fed the same batches through its own apply, end every batch
// with the same values, bit for bit. With a window, the batches the analytics alone take are
// the stream's combined batches as a plain model of the window makes them (the batch, then the
// removals of the expired edges in ascending order), so the window's expiry is checked as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "brivanta/analytics/bfs.hpp"
#include "brivanta/analytics/components.hpp"
#include "brivanta/analytics/connectivity.hpp"
#include "brivanta/analytics/dynamic_pagerank.hpp"
#include "brivanta/analytics/kcore.hpp"
#include "brivanta/analytics/pagerank.hpp"
#include "brivanta/analytics/triangle_count.hpp"
#include "brivanta/analytics/weighted_sssp.hpp"
#include "brivanta/graph/dynamic_graph.hpp"
#include "brivanta/graph/weighted_graph.hpp"
#include "brivanta/stream/stream.hpp"
#include "plain_graph.hpp"

namespace brivanta::test_stream {
namespace {

using test_support::GraphKind;
using test_support::PlainGraph;
using test_support::PlainWeightedGraph;
using Values = std::vector<std::uint64_t>;

// Everything an analytic lets a caller read, as one vector (doubles by their bits).
template <typename T>
void put(Values& out, const T& x) {
  if constexpr (std::is_same_v<T, double>) {
    out.push_back(std::bit_cast<std::uint64_t>(x));
  } else if constexpr (std::is_enum_v<T>) {
    out.push_back(static_cast<std::uint64_t>(x));
  } else if constexpr (requires { x.begin(); }) {
    out.push_back(x.size());
    for (const auto& v : x) put(out, v);
  } else {
    out.push_back(static_cast<std::uint64_t>(x));
  }
}

template <typename A>
Values observe(A& a, std::uint64_t n) {
  Values out;
  const auto labels = [&](auto& with_labels) {
    for (VertexId v = 0; v < n; ++v) put(out, with_labels.component(v));
  };
  if constexpr (requires { a.value(); }) {
    put(out, a.value());
  } else if constexpr (requires { a.core(); }) {
    put(out, a.core());
    put(out, a.last_repaired_vertices());
  } else if constexpr (requires { a.last_path(); }) {
    put(out, a.distances());
    put(out, a.last_path());
  } else if constexpr (requires { a.distances(); }) {
    put(out, a.distances());
  } else if constexpr (requires { a.last_merges(); }) {
    labels(a);
    put(out, a.component_count());
    put(out, a.last_searched_vertices());
    put(out, a.last_merges());
    put(out, a.last_splits());
  } else if constexpr (requires { a.last_repaired_vertices(); a.component(0); }) {
    labels(a);
    put(out, a.last_repaired_vertices());
  } else if constexpr (requires { a.error_bound(); }) {
    put(out, a.values());
    put(out, a.error_bound());
    put(out, a.last_pushed());
  } else {
    put(out, a.values());
    put(out, a.last_repaired_vertices());
    put(out, a.last_repair_iterations());
    put(out, a.last_residual_l1());
    put(out, a.last_residual_linf());
  }
  return out;
}

template <typename A, typename G>
std::unique_ptr<A> make(G& g) {
  if constexpr (std::is_constructible_v<A, G&> && !requires { A::default_damping; }) {
    return std::make_unique<A>(g);
  } else if constexpr (requires { A::default_tolerance; }) {
    return std::make_unique<A>(g, A::default_damping, A::default_tolerance);
  } else if constexpr (requires { A::default_local_iterations; }) {
    return std::make_unique<A>(g, 0.85);
  } else {
    return std::make_unique<A>(g, VertexId{1});  // a source among the first vertices
  }
}

// The window as a plain model: edge -> latest insertion time, and the combined batch it makes.
struct WindowModel {
  EdgeWindow::Clock clock;
  std::uint64_t span;
  bool directed;
  std::uint64_t now = 0;
  std::map<EdgeWindow::Key, std::uint64_t> times;

  template <typename Batch>
  std::optional<Batch> combined(const Batch* batch) {
    Batch out = batch != nullptr ? *batch : Batch();
    if (batch != nullptr) {
      for (const auto& e : *batch) {
        const EdgeWindow::Key k = directed || e.u <= e.v ? EdgeWindow::key_of(e.u, e.v) : EdgeWindow::key_of(e.v, e.u);
        std::uint64_t t = e.timestamp;
        if (clock == EdgeWindow::Clock::time) {
          now = std::max(now, t);
        } else if (e.insert) {
          t = ++now;
        }
        if (!e.insert) {
          times.erase(k);
        } else if (auto [it, fresh] = times.emplace(k, t); !fresh) {
          it->second = std::max(it->second, t);
        }
      }
    }
    bool expired = false;
    for (auto it = times.begin(); it != times.end();) {
      if (now >= span && it->second <= now - span) {
        out.remove(EdgeWindow::tail(it->first), EdgeWindow::head(it->first), now);
        it = times.erase(it);
        expired = true;
      } else {
        ++it;
      }
    }
    if (batch == nullptr && !expired) return std::nullopt;
    return out;
  }
};

struct Case {
  const char* name;
  bool directed;
  std::optional<EdgeWindow::Clock> clock;
  std::uint64_t span;
  std::uint32_t vertices;  // events name ids below this; the graph grows to it
  int batch;               // largest batch; sizes vary from 0 to it
  double removals;
};

template <typename Batch>
Batch random_batch(std::mt19937_64& rng, const Case& c, std::uint64_t& clock) {
  Batch b;
  const int size = static_cast<int>(rng() % (c.batch + 1));
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  for (int i = 0; i < size; ++i) {
    const auto u = static_cast<VertexId>(rng() % c.vertices);
    const auto v = static_cast<VertexId>(rng() % c.vertices);
    // Mostly rising timestamps, some late.
    clock += rng() % 3;
    const std::uint64_t t = coin(rng) < 0.2 && clock > 4 ? clock - rng() % 4 : clock;
    if constexpr (std::is_same_v<Batch, WeightedUpdateBatch>) {
      if (coin(rng) < c.removals) {
        b.remove(u, v, t);
      } else {
        b.add(u, v, 1 + rng() % 9, t);
      }
    } else {
      if (coin(rng) < c.removals) {
        b.remove(u, v, t);
      } else {
        b.add(u, v, t);
      }
    }
  }
  return b;
}

// Runs the table's case over graphs of type Graph with the analytics A...: one stream over all
// of them, and each alone over its own graph.
template <typename Graph, template <typename> class... A>
void run_case(const Case& c, std::uint64_t seed) {
  using Batch = BatchOf<Graph>;
  std::mt19937_64 rng(seed);
  std::uint64_t clock = 1;
  // Every graph starts as the same random graph.
  const Batch start = random_batch<Batch>(rng, {c.name, c.directed, {}, 0, c.vertices, 4 * static_cast<int>(c.vertices), 0.0}, clock);
  const auto new_graph = [&] {
    auto g = std::make_unique<Graph>(0, c.directed);
    g->apply(start);
    return g;
  };

  const auto shared = new_graph();
  auto together = std::make_tuple(make<A<Graph>>(*shared)...);
  std::optional<EdgeWindow> window;
  std::optional<WindowModel> model;
  if (c.clock) {
    window.emplace(*c.clock, c.span, c.directed);
    model = WindowModel{*c.clock, c.span, c.directed, 0, {}};
  }
  BasicStream<Graph, A<Graph>...> stream(*shared, std::move(window));
  std::apply([&](auto&... a) { (stream.add(*a), ...); }, together);

  std::vector<std::unique_ptr<Graph>> own;
  for (std::size_t i = 0; i < sizeof...(A); ++i) own.push_back(new_graph());
  auto alone = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::make_tuple(make<A<Graph>>(*own[I])...);
  }(std::index_sequence_for<A<Graph>...>{});

  std::uint64_t last_expired = 0;
  std::uint64_t expired_total = 0;
  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE(step);
    const bool tick = c.clock == EdgeWindow::Clock::time && rng() % 5 == 0;
    std::optional<Batch> batch;
    if (tick) {
      clock += rng() % (c.span + 1);
      stream.advance(clock);
      // A clock that does not move expires nothing and leaves the counters as they were.
      if (clock <= model->now) continue;
      model->now = clock;
    } else {
      batch = random_batch<Batch>(rng, c, clock);
      stream.apply(*batch);
    }
    const std::optional<Batch> taken = model ? model->combined(batch ? &*batch : nullptr) : batch;
    if (taken) {
      std::apply([&](auto&... a) { (a->apply(*taken), ...); }, alone);
    }
    if (model) {
      last_expired = taken ? taken->size() - (batch ? batch->size() : 0) : 0;
      expired_total += last_expired;
      EXPECT_EQ(stream.now(), model->now);
      EXPECT_EQ(stream.last_expired(), last_expired);
      EXPECT_EQ(stream.expired_total(), expired_total);
    }
    const std::uint64_t n = shared->vertex_count();
    std::vector<Values> in_stream;
    std::vector<Values> by_itself;
    std::apply([&](auto&... a) { (in_stream.push_back(observe(*a, n)), ...); }, together);
    std::apply([&](auto&... a) { (by_itself.push_back(observe(*a, n)), ...); }, alone);
    for (std::size_t i = 0; i < in_stream.size(); ++i) EXPECT_EQ(in_stream[i], by_itself[i]) << "analytic " << i;
    for (const auto& g : own) {
      EXPECT_EQ(g->vertex_count(), n);
      EXPECT_EQ(g->version(), shared->version());
    }
  }
  // The windows are short enough that the rows test expiry, not only the batches.
  if (model) {
    EXPECT_GT(expired_total, 0u);
  }
}

// The analytics over the weighted graph.
template <typename G>
using WeightedSSSP = BasicIncrementalWeightedSSSP<G>;

class StreamTable : public ::testing::TestWithParam<std::tuple<Case, GraphKind>> {};

TEST_P(StreamTable, EveryAnalyticEndsWhereItsOwnApplyWould) {
  const auto& [c, kind] = GetParam();
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    if (kind == GraphKind::store) {
      run_case<DynamicGraph, BasicIncrementalTriangleCount, BasicIncrementalBFS, BasicIncrementalComponents,
               BasicIncrementalKCore, BasicIncrementalPageRank, BasicConnectivity, BasicDynamicPageRank>(c, seed);
      run_case<WeightedDynamicGraph, WeightedSSSP>(c, seed);
    } else {
      run_case<PlainGraph, BasicIncrementalTriangleCount, BasicIncrementalBFS, BasicIncrementalComponents,
               BasicIncrementalKCore, BasicIncrementalPageRank, BasicConnectivity, BasicDynamicPageRank>(c, seed);
      run_case<PlainWeightedGraph, WeightedSSSP>(c, seed);
    }
  }
}

// Small batches keep the k-core repairing event by event beside the triangle count; large ones
// send it to peeling and BFS and PageRank to their fallbacks. Windows short enough to expire
// edges every few batches.
const Case kCases[] = {
    {"undirected_small_batches", false, std::nullopt, 0, 40, 6, 0.3},
    {"undirected_large_batches", false, std::nullopt, 0, 60, 120, 0.4},
    {"directed", true, std::nullopt, 0, 40, 30, 0.3},
    {"time_window", false, EdgeWindow::Clock::time, 12, 40, 10, 0.2},
    {"count_window_directed", true, EdgeWindow::Clock::count, 30, 40, 10, 0.2},
};

INSTANTIATE_TEST_SUITE_P(Streams, StreamTable,
                         ::testing::Combine(::testing::ValuesIn(kCases), test_support::both_graph_kinds()),
                         [](const auto& info) { return test_support::case_and_graph_name(info); });

}  // namespace
}  // namespace brivanta::test_stream
