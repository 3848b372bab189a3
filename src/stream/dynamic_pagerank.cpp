// The DynamicPageRank class of brivanta_stream: PageRank kept within a guaranteed L1 distance of
// the exact vector by residual pushes, bound as the core module binds its analytics (the graph's
// Python object kept alive and reported to the collector).
#include <pybind11/stl.h>

#include "stream/stream.hpp"

namespace brivanta::bound {

template <>
void register_analytic<DynamicPageRank>(pybind11::module_& m) {
  namespace py = pybind11;
  using Analytic = DynamicPageRank;
  using Bound = bindings::Tied<Analytic>;
  using bindings::method;
  bindings::analytic_class<Analytic>(m, "DynamicPageRank")
      .def(bindings::tied_init<Analytic, DynamicGraph, double, double>(), py::arg("graph"),
           py::arg("damping") = Analytic::default_damping,
           py::arg("tolerance") = Analytic::default_tolerance,
           "Computes the vector of `graph` from scratch, within `tolerance` in L1.")
      .def_property_readonly("values", method<Bound>(&Analytic::values),
                             "A new list with one value per vertex, summing to 1.")
      .def("top", method<Bound>(&Analytic::top), py::arg("k"),
           "The k largest values as (vertex, value) pairs, largest first, ties by id.")
      .def_property_readonly("error_bound", method<Bound>(&Analytic::error_bound),
                             "A guaranteed bound on the L1 distance of values from the exact "
                             "vector.")
      .def_property_readonly("last_pushed", method<Bound>(&Analytic::last_pushed),
                             "The vertex pushes the last batch or full computation made.")
      .def_property_readonly("damping", method<Bound>(&Analytic::damping),
                             "The damping factor.")
      .def_property_readonly("tolerance", method<Bound>(&Analytic::tolerance),
                             "The L1 distance every apply keeps values within.")
      .def("apply", method<Bound>(&Analytic::apply), py::arg("batch"),
           "Applies the batch to the graph and pushes until the bound is within the tolerance.")
      .def("recompute", method<Bound>(&Analytic::recompute),
           "Computes the vector again from the graph as it stands.");
}

}  // namespace brivanta::bound
