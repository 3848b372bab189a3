#include <pybind11/stl.h>

#include "brivanta/analytics/weighted_sssp.hpp"
#include "brivanta/graph/weighted_graph.hpp"
#include "module/bindings.hpp"

namespace brivanta::bindings {

using WeightedSSSP = BasicIncrementalWeightedSSSP<WeightedDynamicGraph>;

void register_weighted_update_batch(py::module_& m) {
  py::class_<WeightedUpdateBatch>(m, "WeightedUpdateBatch")
      .def(py::init<>())
      .def("add", &WeightedUpdateBatch::add, py::arg("u"), py::arg("v"), py::arg("weight"),
           py::arg("timestamp") = 0)
      .def("remove", &WeightedUpdateBatch::remove, py::arg("u"), py::arg("v"),
           py::arg("timestamp") = 0)
      .def("update", &WeightedUpdateBatch::update, py::arg("u"), py::arg("v"), py::arg("weight"),
           py::arg("timestamp") = 0);
}

void register_weighted_graph(py::module_& m) {
  py::class_<WeightedDynamicGraph>(m, "WeightedGraph")
      .def(py::init<std::uint64_t, bool>(), py::arg("vertices") = 0, py::arg("directed") = false)
      .def("apply", &WeightedDynamicGraph::apply)
      .def("weight", &WeightedDynamicGraph::weight)
      .def("neighbors", &WeightedDynamicGraph::neighbors)
      .def_property_readonly("version", &WeightedDynamicGraph::version)
      .def_property_readonly("vertex_count", &WeightedDynamicGraph::vertex_count)
      .def_property_readonly("directed", &WeightedDynamicGraph::directed);
}

void register_weighted_sssp(py::module_& m) {
  py::class_<WeightedSSSP>(m, "IncrementalWeightedSSSP")
      // The analytic keeps a reference to the graph, so the graph object must outlive it.
      .def(py::init<WeightedDynamicGraph&, VertexId>(), py::arg("graph"), py::arg("source"),
           py::keep_alive<1, 2>())
      .def_property_readonly("distances", &WeightedSSSP::distances)
      .def("apply", &WeightedSSSP::apply)
      .def("recompute", &WeightedSSSP::recompute)
      .def_property_readonly_static("unreachable",
                                    [](const py::object&) { return WeightedSSSP::unreachable; });
}

}  // namespace brivanta::bindings
