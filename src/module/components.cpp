#include "module/bindings.hpp"

#include "brivanta/analytics/components.hpp"
#include "brivanta/graph/dynamic_graph.hpp"
#include "module/analytic.hpp"

namespace brivanta::bindings {

using Components = BasicIncrementalComponents<DynamicGraph>;

void register_components(py::module_& m) {
  analytic_class<Components>(m, "IncrementalComponents")
      .def(tied_init<Components, DynamicGraph>(), py::arg("graph"))
      .def("component", method<Tied<Components>>(&Components::component))
      .def("apply", method<Tied<Components>>(&Components::apply))
      .def_property_readonly("last_repaired_vertices",
                             method<Tied<Components>>(&Components::last_repaired_vertices));
}

}  // namespace brivanta::bindings
