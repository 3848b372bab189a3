// NumPy arrays that take over a vector's storage, for the companion modules that hand results
// and state out as arrays: a vector the call has just filled becomes the array's memory without
// a second copy.
#pragma once

#include <pybind11/numpy.h>

#include "brivanta/graph/uninitialized_allocator.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace brivanta::bindings {

// A vector that is about to be overwritten whole is not cleared first: for the large arrays of a
// graph's state that is a pass over memory saved.
template <typename T>
using UninitialisedVector = std::vector<T, UninitializedAllocator<T>>;

// A new one-dimensional NumPy array that takes over the vector's storage; the array's base
// object owns the vector from then on.
template <typename T, typename Allocator>
pybind11::array_t<T> adopt(std::vector<T, Allocator>&& values) {
  if (values.empty()) return pybind11::array_t<T>(0);
  using Vector = std::vector<T, Allocator>;
  auto owned = std::make_unique<Vector>(std::move(values));
  const Vector& view = *owned;
  pybind11::capsule keeper(owned.get(), [](void* p) { delete static_cast<Vector*>(p); });
  owned.release();  // the capsule owns it now
  return pybind11::array_t<T>(static_cast<pybind11::ssize_t>(view.size()), view.data(), keeper);
}

}  // namespace brivanta::bindings
