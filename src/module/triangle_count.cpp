#include "module/bindings.hpp"

#include "brivanta/analytics/triangle_count.hpp"
#include "module/analytic.hpp"

namespace brivanta::bindings {

void register_triangle_count(py::module_& m) {
  using Bound = Tied<IncrementalTriangleCount>;
  analytic_class<IncrementalTriangleCount>(m, "IncrementalTriangleCount")
      .def(tied_init<IncrementalTriangleCount, DynamicGraph>())
      .def("value", method<Bound>(&IncrementalTriangleCount::value))
      .def("apply", method<Bound>(&IncrementalTriangleCount::apply));
}

}  // namespace brivanta::bindings
