// The Connectivity class of brivanta_stream: dynamic connectivity over a brivanta.Graph, bound as
// the core module binds its analytics (the graph's Python object kept alive and reported to the
// collector).
#include "stream/stream.hpp"

namespace brivanta::bound {

template <>
void register_analytic<Connectivity>(pybind11::module_& m) {
  namespace py = pybind11;
  using Analytic = Connectivity;
  using Bound = bindings::Tied<Analytic>;
  using bindings::method;
  bindings::analytic_class<Analytic>(m, "Connectivity")
      .def(bindings::tied_init<Analytic, DynamicGraph>(), py::arg("graph"),
           "Builds a spanning forest of `graph` from scratch.")
      .def("connected", method<Bound>(&Analytic::connected),
           "Whether u and v lie in one component (True for u == v).")
      .def("component_size", method<Bound>(&Analytic::component_size),
           "The number of vertices in v's component.")
      .def("component", method<Bound>(&Analytic::component),
           "An id shared by exactly the vertices of v's component.")
      .def_property_readonly("component_count", method<Bound>(&Analytic::component_count),
                             "The number of components over the graph's vertices.")
      .def("apply", method<Bound>(&Analytic::apply),
           "Applies the batch to the graph and repairs the forest.")
      .def("recompute", method<Bound>(&Analytic::recompute),
           "Builds the forest again from the graph as it stands.")
      .def_property_readonly("last_searched_vertices",
                             method<Bound>(&Analytic::last_searched_vertices),
                             "The vertices the last batch walked.")
      .def_property_readonly("last_merges", method<Bound>(&Analytic::last_merges),
                             "The events of the last batch that joined two components.")
      .def_property_readonly("last_splits", method<Bound>(&Analytic::last_splits),
                             "The events of the last batch that split a component in two.");
}

}  // namespace brivanta::bound
