// Sorting vertex ids. The compaction pass sorts the vertices touched since the previous pass
// after every batch; for tens of thousands of 32-bit ids a least-significant-digit radix sort
// is several times faster than a comparison sort, and the result is the same ascending order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

// Sorts [first, last) ascending.
inline void sort_vertex_ids(VertexId* first, VertexId* last) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  if (n < 512) {
    std::sort(first, last);
    return;
  }
  constexpr int kBits = 11;
  constexpr std::uint32_t kMask = (1u << kBits) - 1;
  const VertexId largest = *std::max_element(first, last);
  std::vector<VertexId> scratch(n);
  VertexId* from = first;
  VertexId* to = scratch.data();
  for (int shift = 0; shift < 32 && (largest >> shift) != 0; shift += kBits) {
    std::array<std::size_t, kMask + 1> count{};
    for (std::size_t i = 0; i < n; ++i) ++count[(from[i] >> shift) & kMask];
    std::size_t sum = 0;
    for (std::size_t& c : count) {
      const std::size_t here = c;
      c = sum;
      sum += here;
    }
    for (std::size_t i = 0; i < n; ++i) to[count[(from[i] >> shift) & kMask]++] = from[i];
    std::swap(from, to);
  }
  if (from != first) std::copy(from, from + n, first);
}

}  // namespace brivanta
