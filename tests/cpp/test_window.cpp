// EdgeWindow against a plain model (an ordered map from edge to time): after every batch of
// random events the window holds the same edges at the same times and expires the same edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <tuple>
#include <vector>

#include "brivanta/graph/update_batch.hpp"
#include "brivanta/graph/weighted_update_batch.hpp"
#include "brivanta/stream/window.hpp"

namespace brivanta::test_window {
namespace {

using Key = EdgeWindow::Key;

struct PlainWindow {
  EdgeWindow::Clock clock;
  std::uint64_t span;
  bool directed;
  std::uint64_t now = 0;
  std::map<Key, std::uint64_t> times;

  Key key(VertexId u, VertexId v) const {
    return directed || u <= v ? EdgeWindow::key_of(u, v) : EdgeWindow::key_of(v, u);
  }

  template <typename Event>
  void take(const std::vector<Event>& events) {
    for (const Event& e : events) {
      std::uint64_t t = e.timestamp;
      if (clock == EdgeWindow::Clock::time) {
        now = std::max(now, t);
      } else if (e.insert) {
        t = ++now;  // a count window numbers the insertions; removals take no number
      }
      if (!e.insert) {
        times.erase(key(e.u, e.v));
        continue;
      }
      auto [it, fresh] = times.emplace(key(e.u, e.v), t);
      if (!fresh && it->second < t) it->second = t;
    }
  }

  std::vector<Key> expire() {
    std::vector<Key> out;
    for (auto it = times.begin(); it != times.end();) {
      if (now >= span && it->second <= now - span) {
        out.push_back(it->first);
        it = times.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
};

std::map<Key, std::uint64_t> held(const EdgeWindow& w) {
  std::map<Key, std::uint64_t> out;
  w.for_each([&](Key k, std::uint64_t t) { EXPECT_TRUE(out.emplace(k, t).second); });
  return out;
}

struct Case {
  const char* name;
  EdgeWindow::Clock clock;
  bool directed;
  std::uint32_t vertices;  // few vertices: many refreshes and removals of held edges
  double late;             // share of events whose timestamp lies before now
  double removals;
  std::uint64_t span;
  int batch;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WindowTable : public ::testing::TestWithParam<Case> {};

// Sizes large enough that the queue spans several chunks, holes trigger compaction, and the
// index grows, shrinks and is rebuilt.
TEST_P(WindowTable, MatchesAPlainMapAfterEveryBatch) {
  const Case c = GetParam();
  std::mt19937_64 rng(c.vertices * 31 + c.batch);
  EdgeWindow window(c.clock, c.span, c.directed);
  PlainWindow plain{c.clock, c.span, c.directed, 0, {}};
  std::uint64_t clock = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<EdgeUpdate> events;
    const int size = 1 + static_cast<int>(rng() % static_cast<std::uint64_t>(c.batch));
    for (int i = 0; i < size; ++i) {
      const auto u = static_cast<VertexId>(rng() % c.vertices);
      const auto v = static_cast<VertexId>(rng() % c.vertices);
      clock += rng() % 3;
      std::uint64_t t = clock;
      if (std::uniform_real_distribution<double>(0, 1)(rng) < c.late) t -= std::min(t, rng() % (2 * c.span));
      const bool insert = std::uniform_real_distribution<double>(0, 1)(rng) >= c.removals;
      events.push_back({u, v, insert, t});
    }
    window.take(events.data(), events.data() + events.size());
    plain.take(events);
    if (c.clock == EdgeWindow::Clock::time && round % 37 == 5) {
      clock += c.span / 2;
      window.advance_to(clock);
      plain.now = std::max(plain.now, clock);
    }
    std::vector<Key> expired{EdgeWindow::key_of(7, 7)};  // expire appends after what is there
    const std::size_t appended = window.expire(expired);
    ASSERT_EQ(appended, expired.size() - 1);
    expired.erase(expired.begin());
    ASSERT_EQ(expired, plain.expire()) << "round " << round;
    ASSERT_EQ(window.now(), plain.now);
    ASSERT_EQ(window.size(), plain.times.size());
    if (round % 10 == 0 || round == 299) {
      ASSERT_EQ(held(window), plain.times) << "round " << round;
    }
    std::uint64_t t = 0;
    const auto probe = static_cast<VertexId>(rng() % c.vertices);
    const Key k = plain.key(probe, probe + 1);
    const auto it = plain.times.find(k);
    ASSERT_EQ(window.time_of(probe, probe + 1, t), it != plain.times.end());
    if (it != plain.times.end()) {
      ASSERT_EQ(t, it->second);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowTable,
    ::testing::Values(
        Case{"time_in_order_undirected", EdgeWindow::Clock::time, false, 3000, 0.0, 0.05, 2000, 900},
        Case{"time_late_directed", EdgeWindow::Clock::time, true, 3000, 0.05, 0.05, 2000, 900},
        Case{"time_mostly_late_few_edges", EdgeWindow::Clock::time, false, 40, 0.6, 0.2, 300, 60},
        Case{"time_span_one", EdgeWindow::Clock::time, true, 200, 0.1, 0.1, 1, 30},
        Case{"count_undirected_refreshes", EdgeWindow::Clock::count, false, 150, 0.0, 0.1, 5000, 900},
        Case{"count_directed", EdgeWindow::Clock::count, true, 3000, 0.0, 0.3, 7000, 900},
        // A long window over few edges: refreshes leave holes faster than the front drains
        // them, so the queue is compacted in place under the index.
        Case{"count_refreshes_compacted", EdgeWindow::Clock::count, false, 300, 0.0, 0.02, 40000, 900},
        Case{"time_late_refreshes_compacted", EdgeWindow::Clock::time, false, 200, 0.05, 0.02, 40000, 900}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(Window, WeightedEventsCountUpdatesAsInsertions) {
  EdgeWindow window(EdgeWindow::Clock::count, 2, false);
  WeightedUpdateBatch batch;
  batch.add(3, 1, 5);
  batch.update(1, 3, 7);  // the same undirected edge: refreshed to time 2
  batch.add(4, 4, 1);     // time 3: (1, 3) is now the last one to expire
  window.take(batch.begin(), batch.end());
  std::vector<Key> expired;
  EXPECT_EQ(window.expire(expired), 0u);
  batch = WeightedUpdateBatch();
  batch.remove(4, 4);
  batch.add(0, 2, 1);
  window.take(batch.begin(), batch.end());
  EXPECT_EQ(window.now(), 4u);
  EXPECT_EQ(window.expire(expired), 1u);
  EXPECT_EQ(expired, std::vector<Key>{EdgeWindow::key_of(1, 3)});
}

// A long window at steady state keeps its memory per edge small; bounded growth, not a tuning
// value: the bound is the one the window promises.
TEST(Window, SteadyStateMemoryPerEdge) {
  for (const double late : {0.0, 0.01}) {
    EdgeWindow window(EdgeWindow::Clock::time, 200000, false);
    std::mt19937_64 rng(5);
    std::vector<Key> expired;
    std::vector<EdgeUpdate> events(1000);
    std::uint64_t t = 0;
    for (int round = 0; round < 1000; ++round) {
      for (EdgeUpdate& e : events) {
        ++t;
        const bool is_late = std::uniform_real_distribution<double>(0, 1)(rng) < late;
        e = {static_cast<VertexId>(rng() % 100000), static_cast<VertexId>(rng() % 100000), true,
             is_late && t > 5000 ? t - rng() % 5000 : t};
      }
      window.take(events.data(), events.data() + events.size());
      expired.clear();
      window.expire(expired);
    }
    ASSERT_GT(window.size(), 150000u);
    EXPECT_LE(static_cast<double>(window.memory_bytes()) / static_cast<double>(window.size()), 24.0);
  }
}

}  // namespace
}  // namespace brivanta::test_window
