#include "module/bindings.hpp"

#include <pybind11/stl.h>

#include "brivanta/graph/weighted_graph.hpp"
#include "module/analytic.hpp"
#include "module/bound_analytics.hpp"

namespace brivanta::bindings {

void register_weighted_update_batch(py::module_& m) {
  py::class_<WeightedUpdateBatch>(m, "WeightedUpdateBatch")
      .def(py::init<>())
      .def("add", method(&WeightedUpdateBatch::add), py::arg("u"), py::arg("v"),
           py::arg("weight"), py::arg("timestamp") = 0)
      .def("remove", method(&WeightedUpdateBatch::remove), py::arg("u"), py::arg("v"),
           py::arg("timestamp") = 0)
      .def("update", method(&WeightedUpdateBatch::update), py::arg("u"), py::arg("v"),
           py::arg("weight"), py::arg("timestamp") = 0);
}

void register_weighted_graph(py::module_& m) {
  py::class_<WeightedDynamicGraph>(m, "WeightedGraph")
      .def(py::init<std::uint64_t, bool>(), py::arg("vertices") = 0, py::arg("directed") = false)
      .def("apply", method(&WeightedDynamicGraph::apply))
      .def("weight", method(&WeightedDynamicGraph::weight))
      .def("neighbors", method(&WeightedDynamicGraph::neighbors))
      .def_property_readonly("version", method(&WeightedDynamicGraph::version))
      .def_property_readonly("vertex_count", method(&WeightedDynamicGraph::vertex_count))
      .def_property_readonly("directed", method(&WeightedDynamicGraph::directed));
}

}  // namespace brivanta::bindings

namespace brivanta::bound {

template <>
void register_analytic<WeightedSSSP>(pybind11::module_& m) {
  using namespace bindings;
  using Bound = Tied<WeightedSSSP>;
  analytic_class<WeightedSSSP>(m, "IncrementalWeightedSSSP")
      .def(tied_init<WeightedSSSP, WeightedDynamicGraph, VertexId>(), py::arg("graph"),
           py::arg("source"))
      .def_property_readonly("distances", method<Bound>(&WeightedSSSP::distances))
      .def("apply", method<Bound>(&WeightedSSSP::apply))
      .def("recompute", method<Bound>(&WeightedSSSP::recompute))
      .def_property_readonly_static("unreachable",
                                    [](const py::object&) { return WeightedSSSP::unreachable; });
}

}  // namespace brivanta::bound
