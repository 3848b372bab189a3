#include "module/bindings.hpp"

#include "brivanta/graph/dynamic_graph.hpp"
#include "module/analytic.hpp"
#include "module/bound_analytics.hpp"

namespace brivanta::bound {

template <>
void register_analytic<Components>(pybind11::module_& m) {
  using namespace bindings;
  analytic_class<Components>(m, "IncrementalComponents")
      .def(tied_init<Components, DynamicGraph>(), py::arg("graph"))
      .def("component", method<Tied<Components>>(&Components::component))
      .def("apply", method<Tied<Components>>(&Components::apply))
      .def_property_readonly("last_repaired_vertices",
                             method<Tied<Components>>(&Components::last_repaired_vertices));
}

}  // namespace brivanta::bound
