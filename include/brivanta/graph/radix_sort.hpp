// Sorting by vertex id. The store sorts ids and changes keyed by id all the time: the changes of
// a large batch by tail before they are folded into the runs, the lists of a bulk load. For tens
// of thousands of 32-bit keys a least-significant-digit radix sort is several times faster than
// a comparison sort, and a short range is fastest sorted by insertion.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

// Sorts [first, last) stably by key(element), an unsigned 32-bit value at most `largest`, into
// ascending order, one digit of `bits` bits per pass; `scratch` holds as many elements. Only the
// digits that `largest` has are sorted by.
template <typename T, typename Key>
void radix_sort_by(T* first, T* last, T* scratch, std::uint32_t largest, int bits, const Key& key) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  const std::uint32_t mask = (std::uint32_t{1} << bits) - 1;
  std::vector<std::size_t> count(std::size_t{mask} + 1);
  T* from = first;
  T* to = scratch;
  for (int shift = 0; shift < 32 && (largest >> shift) != 0; shift += bits) {
    std::fill(count.begin(), count.end(), 0);
    for (std::size_t i = 0; i < n; ++i) ++count[(key(from[i]) >> shift) & mask];
    std::size_t sum = 0;
    for (std::size_t& c : count) sum += std::exchange(c, sum);
    for (std::size_t i = 0; i < n; ++i) to[count[(key(from[i]) >> shift) & mask]++] = from[i];
    std::swap(from, to);
  }
  if (from != first) std::copy(from, from + n, first);
}

// Sorts [first, last) stably by `less`, by insertion: for the short ranges (a vertex's list, one
// tail's changes) where a general sort's set-up costs more than the sort.
template <typename T, typename Less>
void insertion_sort(T* first, T* last, const Less& less) {
  for (T* a = first + 1; a < last; ++a) {
    const T key = *a;
    T* b = a;
    for (; b != first && less(key, *(b - 1)); --b) *b = *(b - 1);
    *b = key;
  }
}

// Sorts the ids [first, last) ascending.
inline void sort_vertex_ids(VertexId* first, VertexId* last) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  if (n <= 16) return insertion_sort(first, last, std::less<VertexId>{});
  if (n < 512) return std::sort(first, last);
  std::vector<VertexId> scratch(n);
  radix_sort_by(first, last, scratch.data(), *std::max_element(first, last), 11,
                [](VertexId x) { return x; });
}

}  // namespace brivanta
