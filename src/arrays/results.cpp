// to_numpy(analytic): an analytic's per-vertex result as a new NumPy array of its native element
// type, with the values its list property gives.
#include "arrays/arrays.hpp"
#include "module/bound_analytics.hpp"

#include <cstdint>
#include <vector>


namespace brivanta::arrays {

using bindings::Tied;
using namespace bound;

namespace {

// An accessor that returns a copy hands its vector over. One that returns a reference is copied
// into a vector of our own first, with no Python code in between: the new array's allocation
// may run finalizers that change the analytic, and the copy must not read a vector that they
// resized.
template <typename T>
py::array_t<T> as_array(std::vector<T>&& values) {
  return adopt(std::move(values));
}

template <typename T>
py::array_t<T> as_array(const std::vector<T>& values) {
  return adopt(std::vector<T>(values));
}

}  // namespace

void register_results(py::module_& m) {
  m.def(
      "to_numpy", [](const Tied<BFS>& analytic) { return as_array(analytic.distances()); },
      py::arg("analytic"), "The hop distances as a new uint32 array.");
  m.def(
      "to_numpy", [](const Tied<KCore>& analytic) { return as_array(analytic.core()); },
      py::arg("analytic"), "The core numbers as a new uint32 array.");
  m.def(
      "to_numpy", [](const Tied<PageRank>& analytic) { return as_array(analytic.values()); },
      py::arg("analytic"), "The PageRank values as a new float64 array.");
  m.def(
      "to_numpy", [](const Tied<DynamicPageRank>& analytic) { return as_array(analytic.values()); },
      py::arg("analytic"), "brivanta_stream.DynamicPageRank's values as a new float64 array.");
  // Labels for every vertex of the graph as it stands, as component(v) gives them one by one
  // (a vertex the forest has not taken in yet is its own label).
  m.def(
      "to_numpy",
      [](Tied<Components>& analytic) {
        const auto& graph = analytic.graph.cast<const DynamicGraph&>();
        const std::uint64_t stamp = graph.change_count();
        const auto n = graph.vertex_count();
        py::array_t<VertexId> out(static_cast<py::ssize_t>(n));
        require_unchanged(stamp, graph.change_count(), "the graph", "to_numpy");
        VertexId* labels = out.mutable_data();
        for (std::uint64_t v = 0; v < n; ++v) {
          labels[v] = analytic.component(static_cast<VertexId>(v));
        }
        return out;
      },
      py::arg("analytic"), "The component label of every vertex as a new uint32 array.");
  // The ids of brivanta_stream.Connectivity, for every vertex of the graph as it stands (a
  // vertex the forest has not taken in answers with its own id). Reading them runs no Python
  // code; only the array's allocation before it can.
  m.def(
      "to_numpy",
      [](const Tied<Connectivity>& analytic) {
        const auto& graph = analytic.graph.cast<const DynamicGraph&>();
        const std::uint64_t stamp = graph.change_count();
        const auto n = graph.vertex_count();
        py::array_t<VertexId> out(static_cast<py::ssize_t>(n));
        require_unchanged(stamp, graph.change_count(), "the graph", "to_numpy");
        VertexId* ids = out.mutable_data();
        for (std::uint64_t v = 0; v < n; ++v) ids[v] = analytic.component(static_cast<VertexId>(v));
        return out;
      },
      py::arg("analytic"), "The component id of every vertex as a new uint32 array.");
  m.def(
      "to_numpy", [](const Tied<WeightedSSSP>& analytic) { return as_array(analytic.distances()); },
      py::arg("analytic"), "The distances as a new uint64 array.");
}

}  // namespace brivanta::arrays
