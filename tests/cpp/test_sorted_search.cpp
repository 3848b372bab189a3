#include "brivanta/graph/sorted_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace brivanta::test_sorted_search {
namespace {

// Every length up to a few halvings, keys below, between, on and above the ids, and the ends
// of the id range: the same answers as the standard search.
TEST(SortedSearch, AgreesWithTheStandardSearch) {
  std::mt19937 rng(5);
  for (std::size_t n = 0; n <= 40; ++n) {
    std::vector<VertexId> ids;
    for (VertexId y = 1; ids.size() < n; y += 1 + rng() % 3) ids.push_back(y);
    if (n > 0 && n % 7 == 0) ids.back() = 0xFFFFFFFFu;
    std::vector<VertexId> keys = {0, 0xFFFFFFFFu, 0xFFFFFFFEu};
    const VertexId top = ids.empty() ? 2 : std::min<VertexId>(ids.back(), 200) + 1;
    for (VertexId y = 0; y <= top; ++y) keys.push_back(y);
    const auto id = [](VertexId x) { return x; };
    for (const VertexId y : keys) {
      const auto expected =
          static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), y) - ids.begin());
      EXPECT_EQ(lower_bound_index(ids.data(), ids.size(), y, id), expected)
          << n << " ids, key " << y;
      EXPECT_EQ(contains_id(ids, y), std::binary_search(ids.begin(), ids.end(), y))
          << n << " ids, key " << y;
    }
  }
}

}  // namespace
}  // namespace brivanta::test_sorted_search
