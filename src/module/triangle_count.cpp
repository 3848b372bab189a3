#include "module/bindings.hpp"

#include "brivanta/graph/dynamic_graph.hpp"
#include "module/analytic.hpp"
#include "module/bound_analytics.hpp"

namespace brivanta::bound {

template <>
void register_analytic<TriangleCount>(pybind11::module_& m) {
  using namespace bindings;
  using Bound = Tied<TriangleCount>;
  analytic_class<TriangleCount>(m, "IncrementalTriangleCount")
      .def(tied_init<TriangleCount, DynamicGraph>())
      .def("value", method<Bound>(&TriangleCount::value))
      .def("apply", method<Bound>(&TriangleCount::apply));
}

}  // namespace brivanta::bound
