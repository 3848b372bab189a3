#include "brivanta/graph/dynamic_graph.hpp"

#include <pybind11/stl.h>

#include "module/bindings.hpp"

namespace brivanta::bindings {

void register_graph(py::module_& m) {
  py::class_<DynamicGraph>(m, "Graph")
      .def(py::init<std::uint64_t, bool>(), py::arg("vertices") = 0, py::arg("directed") = false)
      .def("add_edge", &DynamicGraph::add_edge)
      .def("remove_edge", &DynamicGraph::remove_edge)
      .def("apply", &DynamicGraph::apply)
      .def("neighbors", &DynamicGraph::neighbors)
      .def_property_readonly("version", &DynamicGraph::version)
      .def_property_readonly("vertex_count", &DynamicGraph::vertex_count)
      .def("compact", &DynamicGraph::compact);
}

}  // namespace brivanta::bindings
