#include "module/bindings.hpp"

#include <pybind11/stl.h>

#include "brivanta/graph/dynamic_graph.hpp"
#include "module/analytic.hpp"
#include "module/bound_analytics.hpp"

namespace brivanta::bindings {

// Made only by the analytic's validation methods; Python cannot construct one.
void register_pagerank_validation(py::module_& m) {
  py::class_<PageRankValidation>(m, "PageRankValidation")
      .def_readonly("l1_error", &PageRankValidation::l1_error)
      .def_readonly("linf_error", &PageRankValidation::linf_error)
      .def_readonly("local_residual_l1", &PageRankValidation::local_residual_l1)
      .def_readonly("local_residual_linf", &PageRankValidation::local_residual_linf)
      .def_readonly("reference_residual_l1", &PageRankValidation::reference_residual_l1)
      .def_readonly("reference_residual_linf", &PageRankValidation::reference_residual_linf)
      .def_readonly("reference_iterations", &PageRankValidation::reference_iterations)
      .def_readonly("reference_converged", &PageRankValidation::reference_converged)
      .def_readonly("within_tolerance", &PageRankValidation::within_tolerance)
      .def_readonly("fallback_applied", &PageRankValidation::fallback_applied);
}

}  // namespace brivanta::bindings

namespace brivanta::bound {

template <>
void register_analytic<PageRank>(pybind11::module_& m) {
  using namespace bindings;
  using Bound = Tied<PageRank>;
  analytic_class<PageRank>(m, "IncrementalPageRank")
      .def(tied_init<PageRank, DynamicGraph, double>(), py::arg("graph"), py::arg("damping") = 0.85)
      .def_property_readonly("values", method<Bound>(&PageRank::values))
      .def("apply", method<Bound>(&PageRank::apply), py::arg("batch"),
           py::arg("local_iterations") = PageRank::default_local_iterations,
           py::arg("tol") = PageRank::default_tol,
           py::arg("full_fallback_fraction") = PageRank::default_full_fallback_fraction)
      .def("recompute", method<Bound>(&PageRank::recompute), py::arg("max_iterations") = 200,
           py::arg("tol") = 1e-12)
      .def("validate_against_full", method<Bound>(&PageRank::validate_against_full),
           py::arg("reference_max_iterations") = 500, py::arg("reference_tol") = 1e-12,
           py::arg("l1_tolerance") = 1e-6, py::arg("linf_tolerance") = 1e-7)
      .def("apply_validated", method<Bound>(&PageRank::apply_validated), py::arg("batch"),
           py::arg("local_iterations") = 64, py::arg("local_tol") = 1e-10,
           py::arg("full_fallback_fraction") = 0.95, py::arg("reference_max_iterations") = 500,
           py::arg("reference_tol") = 1e-12, py::arg("l1_tolerance") = 1e-6,
           py::arg("linf_tolerance") = 1e-7)
      .def_property_readonly("last_repaired_vertices",
                             method<Bound>(&PageRank::last_repaired_vertices))
      .def_property_readonly("last_repair_iterations",
                             method<Bound>(&PageRank::last_repair_iterations))
      .def_property_readonly("last_residual_l1", method<Bound>(&PageRank::last_residual_l1))
      .def_property_readonly("last_residual_linf", method<Bound>(&PageRank::last_residual_linf))
      .def_property_readonly("last_full_recompute_converged",
                             method<Bound>(&PageRank::last_full_recompute_converged));
}

}  // namespace brivanta::bound
