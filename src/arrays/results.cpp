// to_numpy(analytic): an analytic's per-vertex result as a new NumPy array of its native element
// type, with the values its list property gives.
#include "arrays/arrays.hpp"

#include <algorithm>

#include "brivanta/analytics/bfs.hpp"
#include "brivanta/analytics/weighted_sssp.hpp"

namespace brivanta::arrays {

using bindings::Tied;

namespace {

// An accessor that returns a copy hands its vector over; one that returns a reference is copied
// once, straight into the new array.
template <typename T>
py::array_t<T> as_array(std::vector<T>&& values) {
  return adopt(std::move(values));
}

template <typename T>
py::array_t<T> as_array(const std::vector<T>& values) {
  py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

}  // namespace

void register_results(py::module_& m) {
  using WeightedSSSP = BasicIncrementalWeightedSSSP<WeightedDynamicGraph>;
  using BFS = BasicIncrementalBFS<DynamicGraph>;
  m.def(
      "to_numpy", [](const Tied<BFS>& analytic) { return as_array(analytic.distances()); },
      py::arg("analytic"), "The hop distances as a new uint32 array.");
  m.def(
      "to_numpy", [](const Tied<WeightedSSSP>& analytic) { return as_array(analytic.distances()); },
      py::arg("analytic"), "The distances as a new uint64 array.");
}

}  // namespace brivanta::arrays
