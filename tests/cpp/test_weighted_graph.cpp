#include "brivanta/graph/weighted_graph.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <vector>

// Allocation failure injection: when armed with k >= 0, the k-th next global allocation (0 is
// the next one) throws std::bad_alloc. Disarmed (-1) it is plain malloc/free.
namespace {
std::atomic<long> fail_countdown{-1};

struct FailAfter {
  explicit FailAfter(long k) { fail_countdown = k; }
  ~FailAfter() { fail_countdown = -1; }
};
}  // namespace

// The replacements pair malloc with free by design; GCC cannot see that through inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  const long c = fail_countdown.load();
  if (c >= 0) {
    fail_countdown = c - 1;
    if (c == 0) throw std::bad_alloc();
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace brivanta::test_weighted_graph {
namespace {

using Reference = std::map<VertexId, std::uint64_t>;

Reference contents(const WeightMap& m) {
  Reference r;
  VertexId previous = 0;
  bool first = true;
  m.for_each([&](VertexId y, std::uint64_t w) {
    EXPECT_TRUE(first || previous < y) << "neighbours out of order";
    first = false;
    previous = y;
    r.emplace(y, w);
  });
  return r;
}

void expect_same(const WeightMap& m, const Reference& ref) {
  ASSERT_TRUE(m.invariants_hold());
  ASSERT_EQ(m.size(), ref.size());
  ASSERT_EQ(contents(m), ref);
}

// Random sets and erases against std::map. Each case drifts the live size through a range so
// that the map crosses the flat/tree switch in both directions, and trees deep enough for
// inner nodes to split, borrow and merge.
struct DriftCase {
  const char* name;
  std::uint32_t key_range;
  std::uint32_t grow_to;  // insert-biased until this size, then erase-biased down to 0
  int rounds;
};

class WeightMapDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(WeightMapDrift, MatchesStdMap) {
  const DriftCase& c = GetParam();
  std::mt19937_64 rng(c.key_range * 31 + c.grow_to);
  WeightMap m;
  Reference ref;
  for (int round = 0; round < c.rounds; ++round) {
    bool growing = true;
    int step = 0;
    while (growing || !ref.empty()) {
      if (growing && ref.size() >= c.grow_to) growing = false;
      VertexId key = static_cast<VertexId>(rng() % c.key_range);
      const bool insert = (rng() % 100) < (growing ? 75u : 25u);
      if (!insert && !ref.empty() && rng() % 4 != 0) {
        // Mostly erase a present key, so that the shrinking phase does reach empty.
        auto it = ref.lower_bound(key);
        key = it == ref.end() ? ref.begin()->first : it->first;
      }
      if (insert) {
        const std::uint64_t w = rng();
        EXPECT_EQ(m.set(key, w), ref.count(key) == 0);
        ref[key] = w;
      } else {
        EXPECT_EQ(m.erase(key), ref.erase(key) == 1);
      }
      const std::uint64_t* found = m.find(key);
      const auto it = ref.find(key);
      ASSERT_EQ(found != nullptr, it != ref.end());
      if (found != nullptr) {
        ASSERT_EQ(*found, it->second);
      }
      if (++step % 257 == 0) {
        expect_same(m, ref);
        if (ref.size() > 2 * WeightMap::kSmallMax) {
          ASSERT_TRUE(m.is_tree());
        }
      }
    }
    expect_same(m, ref);
    EXPECT_FALSE(m.is_tree()) << "an emptied map stays a tree";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WeightMapDrift,
    ::testing::Values(DriftCase{"flat_only", 200, 100, 3},
                      DriftCase{"around_switch", 400, 200, 6},
                      DriftCase{"two_levels", 3000, 1500, 2},
                      DriftCase{"three_levels", 1u << 30, 9000, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WeightMap, MonotoneInsertAndEraseKeepStructure) {
  // Ascending and descending runs always split and merge at the same edge of the tree.
  for (const bool ascending : {true, false}) {
    WeightMap m;
    Reference ref;
    const VertexId n = 6000;
    for (VertexId i = 0; i < n; ++i) {
      const VertexId key = ascending ? i : n - 1 - i;
      m.set(key, key * 3ull);
      ref[key] = key * 3ull;
    }
    expect_same(m, ref);
    for (VertexId i = 0; i < n; ++i) {
      const VertexId key = ascending ? i : n - 1 - i;
      ASSERT_TRUE(m.erase(key));
      ref.erase(key);
      if (i % 500 == 0) expect_same(m, ref);
    }
    expect_same(m, ref);
  }
}

TEST(WeightMap, ExtremeKeysAndWeights) {
  WeightMap m;
  Reference ref;
  for (VertexId k : {0xFFFFFFFFu, 0u, 0xFFFFFFFEu, 1u}) {
    for (std::uint64_t w : {0ull, 0xFFFFFFFFFFFFFFFFull}) {
      m.set(k, w);
      ref[k] = w;
    }
  }
  for (VertexId k = 2; k < 400; ++k) {
    m.set(k * 1000, k);
    ref[k * 1000] = k;
  }
  expect_same(m, ref);
}

// Every allocation a `set` can make (block growth, the switch to a tree, leaf, inner and root
// splits) is made to fail in turn; the map must keep exactly its previous contents and stay a
// valid map, and the retried `set` must then succeed.
TEST(WeightMap, FailedSetLeavesMapUnchanged) {
  std::mt19937_64 rng(7);
  WeightMap m;
  Reference ref;
  int failures = 0;
  for (VertexId i = 0; i < 4500; ++i) {
    const VertexId key = (i % 3 == 0) ? static_cast<VertexId>(rng() % 100000) : 100000 + i;
    const std::uint64_t w = rng();
    for (long k = 0;; ++k) {
      bool threw = false;
      try {
        FailAfter arm(k);
        m.set(key, w);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      if (!threw) break;
      ++failures;
      ASSERT_EQ(m.size(), ref.size());
      ASSERT_EQ(m.find(key) != nullptr, ref.count(key) == 1);
      if (i % 50 == 0 || k > 0) expect_same(m, ref);
    }
    ref[key] = w;
  }
  expect_same(m, ref);
  EXPECT_GT(failures, 100);  // block growths, the switch to a tree and every split
}

// A map built whole from a sorted list holds it in the form one-by-one insertion would reach
// (flat up to kSmallMax, else a tree) with every tree rule kept at each size around the leaf
// and level boundaries, and then takes sets and erases like any other map. A failed allocation
// at any point of the build leaks nothing (the sanitizer build sees leaks).
TEST(WeightMap, BuiltFromSortedListsAtLevelBoundaries) {
  std::mt19937_64 rng(11);
  for (const std::uint64_t count : {0ull, 1ull, 127ull, 128ull, 129ull, 64ull * 64, 64ull * 64 + 1,
                                    64ull * 64 * 64 + 1}) {
    std::vector<VertexId> keys;
    std::vector<std::uint64_t> weights;
    Reference ref;
    for (VertexId k = 0; keys.size() < count; k += 1 + static_cast<VertexId>(rng() % 3)) {
      keys.push_back(k);
      weights.push_back(rng());
      ref[k] = weights.back();
    }
    WeightMap m = WeightMap::from_sorted(keys.data(), weights.data(), count);
    expect_same(m, ref);
    EXPECT_EQ(m.is_tree(), count > WeightMap::kSmallMax) << count;
    for (int i = 0; i < 2000; ++i) {
      const auto key = static_cast<VertexId>(rng() % (3 * count + 10));
      if (rng() % 2 == 0) {
        m.set(key, i);
        ref[key] = static_cast<std::uint64_t>(i);
      } else {
        m.erase(key);
        ref.erase(key);
      }
    }
    expect_same(m, ref);
    if (count > 0 && count < 5000) {
      for (long k = 0;; ++k) {
        try {
          FailAfter arm(k);
          WeightMap built = WeightMap::from_sorted(keys.data(), weights.data(), count);
        } catch (const std::bad_alloc&) {
          continue;
        }
        break;
      }
    }
  }
}

WeightedDynamicGraph make_graph(std::uint64_t n, bool directed,
                                const std::vector<WeightedEdgeUpdate>& edges) {
  WeightedDynamicGraph g(n, directed);
  WeightedUpdateBatch b;
  for (const WeightedEdgeUpdate& e : edges) b.add(e.u, e.v, e.weight);
  g.apply(b);
  return g;
}

TEST(WeightedGraph, GrowthBeyondMemoryChangesNothing) {
  if (machine_memory_bytes() / WeightedDynamicGraph::kBytesPerVertex > (1ull << 32)) {
    GTEST_SKIP() << "this machine could hold 2^32 vertices";
  }
  WeightedDynamicGraph g = make_graph(2, false, {{0, 1, 5}});
  WeightedUpdateBatch b;
  b.add(1, 0, 6);
  b.add(4294967295u, 0, 1);
  b.add(0, 1, 7);
  EXPECT_THROW(g.apply(b), std::bad_alloc);
  EXPECT_EQ(g.vertex_count(), 2u);
  EXPECT_EQ(g.version(), 1u);  // the first batch only
  EXPECT_EQ(g.weight(0, 1), 6u);  // the event before the failing one stays applied
  EXPECT_EQ(g.weight(1, 0), 6u);
  EXPECT_THROW(g.ensure_vertex_count(1ull << 40), std::bad_alloc);
  EXPECT_EQ(g.vertex_count(), 2u);
}

TEST(WeightedGraph, FailedMirrorLeavesNoHalfEdge) {
  // 0 - 5, 1 - 6, 1 - 7: vertex 0 has room for one more neighbour, vertex 1's block is full,
  // so adding {0, 1} succeeds on 0's side and must allocate on 1's side.
  WeightedDynamicGraph g = make_graph(8, false, {{0, 5, 1}, {1, 6, 1}, {1, 7, 1}});
  WeightedUpdateBatch b;
  b.add(0, 1, 9);
  {
    FailAfter arm(0);
    EXPECT_THROW(g.apply(b), std::bad_alloc);
  }
  EXPECT_EQ(g.weight(0, 1), std::nullopt);
  EXPECT_EQ(g.weight(1, 0), std::nullopt);
  EXPECT_EQ(g.neighbors(0).size(), 1u);
  EXPECT_EQ(g.neighbors(1).size(), 2u);
  EXPECT_EQ(g.version(), 1u);
  g.apply(b);
  EXPECT_EQ(g.weight(0, 1), 9u);
  EXPECT_EQ(g.weight(1, 0), 9u);
}

// The change counter tells an analytic whether the graph moved behind it: every applied event
// advances it, also one that changes nothing and one in a batch that fails later, where
// `version` stays put.
TEST(WeightedGraph, ChangeCountSeesWhatVersionMisses) {
  WeightedDynamicGraph g = make_graph(8, true, {{0, 5, 1}, {1, 6, 1}, {1, 7, 1}});
  std::uint64_t seen = g.change_count();
  g.apply(WeightedUpdateBatch{});
  EXPECT_EQ(g.change_count(), seen);
  WeightedUpdateBatch nothing;
  nothing.remove(3, 4);
  g.apply(nothing);
  EXPECT_GT(g.change_count(), seen);
  seen = g.change_count();
  WeightedUpdateBatch b;
  b.add(0, 5, 2);  // overwrites in place
  b.add(1, 2, 9);  // needs a larger block for vertex 1
  {
    FailAfter arm(0);
    EXPECT_THROW(g.apply(b), std::bad_alloc);
  }
  EXPECT_EQ(g.weight(0, 5), 2u);
  EXPECT_EQ(g.version(), 2u);
  EXPECT_GT(g.change_count(), seen);
  seen = g.change_count();
  WeightedUpdateBatch fails_first;
  fails_first.add(1, 3, 9);
  {
    FailAfter arm(0);
    EXPECT_THROW(g.apply(fails_first), std::bad_alloc);
  }
  EXPECT_EQ(g.change_count(), seen);  // nothing changed
  g.ensure_vertex_count(20);
  EXPECT_GT(g.change_count(), seen);
}

TEST(WeightedGraph, HighDegreeVertexKeepsOrderAndMirror) {
  // A star whose centre passes into tree mode and back, checked through the graph's interface.
  WeightedDynamicGraph g(1, false);
  WeightedUpdateBatch add;
  for (VertexId y = 1000; y >= 1; --y) add.add(0, y, y);
  g.apply(add);
  std::vector<std::pair<VertexId, std::uint64_t>> expected;
  for (VertexId y = 1; y <= 1000; ++y) expected.emplace_back(y, y);
  EXPECT_EQ(g.neighbors(0), expected);
  EXPECT_TRUE(g.out_map(0).is_tree());
  WeightedUpdateBatch remove;
  for (VertexId y = 1; y <= 990; ++y) remove.remove(y, 0);
  g.apply(remove);
  expected.erase(expected.begin(), expected.begin() + 990);
  EXPECT_EQ(g.neighbors(0), expected);
  EXPECT_FALSE(g.out_map(0).is_tree());
  EXPECT_EQ(g.neighbors(5), (std::vector<std::pair<VertexId, std::uint64_t>>{}));
  EXPECT_EQ(g.neighbors(995), (std::vector<std::pair<VertexId, std::uint64_t>>{{0, 995}}));
}

}  // namespace
}  // namespace brivanta::test_weighted_graph
