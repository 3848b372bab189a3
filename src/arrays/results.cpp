// to_numpy(analytic): an analytic's per-vertex result as a new NumPy array of its native element
// type, with the values its list property gives.
#include "arrays/arrays.hpp"

#include "brivanta/analytics/weighted_sssp.hpp"

namespace brivanta::arrays {

using bindings::Tied;

void register_results(py::module_& m) {
  using WeightedSSSP = BasicIncrementalWeightedSSSP<WeightedDynamicGraph>;
  m.def(
      "to_numpy", [](const Tied<WeightedSSSP>& analytic) { return adopt(analytic.distances()); },
      py::arg("analytic"), "The distances as a new uint64 array.");
}

}  // namespace brivanta::arrays
