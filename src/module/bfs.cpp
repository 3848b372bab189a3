#include "module/bindings.hpp"

#include <pybind11/stl.h>

#include "module/analytic.hpp"
#include "module/bound_analytics.hpp"

namespace brivanta::bound {

template <>
void register_analytic<BFS>(pybind11::module_& m) {
  using namespace bindings;
  using Bound = Tied<BFS>;
  analytic_class<BFS>(m, "IncrementalBFS")
      .def(tied_init<BFS, DynamicGraph, VertexId>(), py::arg("graph"), py::arg("source"))
      .def_property_readonly("distances", copied<Bound>(&BFS::distances))
      .def("apply", method<Bound>(&BFS::apply))
      .def("recompute", method<Bound>(&BFS::recompute))
      .def_property_readonly_static("unreachable", [](const py::object&) { return BFS::unreachable; });
}

}  // namespace brivanta::bound
