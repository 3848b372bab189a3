#include "module/bindings.hpp"

#include <pybind11/stl.h>

#include "brivanta/graph/dynamic_graph.hpp"

namespace brivanta::bindings {

void register_graph(py::module_& m) {
  py::class_<DynamicGraph>(m, "Graph")
      .def(py::init<std::uint64_t, bool>(), py::arg("vertices") = 0, py::arg("directed") = false)
      .def("add_edge", method(&DynamicGraph::add_edge))
      .def("remove_edge", method(&DynamicGraph::remove_edge))
      .def("apply", method(&DynamicGraph::apply))
      .def("neighbors", method(&DynamicGraph::neighbors))
      .def_property_readonly("version", method(&DynamicGraph::version))
      .def_property_readonly("vertex_count", method(&DynamicGraph::vertex_count))
      .def("compact", method(&DynamicGraph::compact));
}

}  // namespace brivanta::bindings
