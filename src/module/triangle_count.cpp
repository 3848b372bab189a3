#include "module/bindings.hpp"

#include "brivanta/analytics/triangle_count.hpp"
#include "brivanta/graph/dynamic_graph.hpp"
#include "module/analytic.hpp"

namespace brivanta::bindings {

void register_triangle_count(py::module_& m) {
  using TriangleCount = BasicIncrementalTriangleCount<DynamicGraph>;
  using Bound = Tied<TriangleCount>;
  analytic_class<TriangleCount>(m, "IncrementalTriangleCount")
      .def(tied_init<TriangleCount, DynamicGraph>())
      .def("value", method<Bound>(&TriangleCount::value))
      .def("apply", method<Bound>(&TriangleCount::apply));
}

}  // namespace brivanta::bindings
