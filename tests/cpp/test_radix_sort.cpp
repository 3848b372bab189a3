#include "brivanta/graph/radix_sort.hpp"

#include <gtest/gtest.h>

#include <random>

namespace brivanta::test_radix_sort {
namespace {

TEST(SortVertexIds, MatchesComparisonSort) {
  std::mt19937 rng(3);
  // Sizes on both sides of the small-input cut-off; ranges that need one, two and three digits.
  for (const std::size_t n : {0u, 1u, 511u, 512u, 5000u, 70000u}) {
    for (const std::uint32_t range : {1u << 10, 1u << 21, 0xFFFFFFFFu}) {
      std::vector<VertexId> ids(n);
      for (VertexId& x : ids) x = static_cast<VertexId>(rng() % range);
      if (n > 2) ids[n / 2] = 0xFFFFFFFFu;
      std::vector<VertexId> expected = ids;
      std::sort(expected.begin(), expected.end());
      sort_vertex_ids(ids.data(), ids.data() + ids.size());
      EXPECT_EQ(ids, expected) << n << " ids below " << range;
    }
  }
}

}  // namespace
}  // namespace brivanta::test_radix_sort
