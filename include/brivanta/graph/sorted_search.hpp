// Searches in the short sorted lists of the graph store: frozen neighbour lists and change runs.
//
// Every edge change asks whether a frozen list holds the other end and where it goes in a run.
// The lists are short (tens of ids) and the answer is as likely one way as the other, so the
// branches of an ordinary binary search are mispredicted about once per halving, which costs
// more than the search's reads. These searches halve with a select that the compiler emits as
// a conditional move: the number of steps depends only on the length.
#pragma once

#include <cstddef>
#include <span>

#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

// The index of the first element of [first, first + n) whose id, id_of(element), is not below
// y (n if there is none). The ids must be ascending.
template <typename T, typename IdOf>
std::size_t lower_bound_index(const T* first, std::size_t n, VertexId y, IdOf id_of) {
  if (n == 0) return 0;
  const T* base = first;
  while (n > 1) {
    const std::size_t half = n / 2;
    base = id_of(base[half]) < y ? base + half : base;
    n -= half;
  }
  return static_cast<std::size_t>(base - first) + (id_of(*base) < y ? 1 : 0);
}

inline bool contains_id(std::span<const VertexId> list, VertexId y) {
  const std::size_t i =
      lower_bound_index(list.data(), list.size(), y, [](VertexId id) { return id; });
  return i < list.size() && list[i] == y;
}

}  // namespace brivanta
