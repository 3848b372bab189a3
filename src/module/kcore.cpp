#include "module/bindings.hpp"

#include <pybind11/stl.h>

#include "brivanta/graph/dynamic_graph.hpp"
#include "module/analytic.hpp"
#include "module/bound_analytics.hpp"

namespace brivanta::bound {

template <>
void register_analytic<KCore>(pybind11::module_& m) {
  using namespace bindings;
  analytic_class<KCore>(m, "IncrementalKCore")
      .def(tied_init<KCore, DynamicGraph>(), py::arg("graph"))
      .def_property_readonly("core", copied<Tied<KCore>>(&KCore::core))
      .def("apply", method<Tied<KCore>>(&KCore::apply))
      .def("recompute", method<Tied<KCore>>(&KCore::recompute))
      .def_property_readonly("last_repaired_vertices",
                             method<Tied<KCore>>(&KCore::last_repaired_vertices));
}

}  // namespace brivanta::bound
