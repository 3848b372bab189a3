// The module definition. pybind11 supplies the entry point (interpreter version check,
// multi-phase create and exec slots, completed-module cache for re-imports, and translation
// of native exceptions); the body below only sets the docstring and registers everything in
// the module's fixed order.
#include <pybind11/pybind11.h>

#include "module/bindings.hpp"

namespace py = pybind11;

PYBIND11_MODULE(brivanta, m, py::multiple_interpreters::not_supported()) {
  m.attr("__doc__") = "Brivanta CPU-native dynamic graph analytics bindings";

  // Classes and functions carry no docstrings; the type stub shipped beside the module
  // describes the signatures instead.
  py::options options;
  options.disable_user_defined_docstrings();
  options.disable_function_signatures();

  using namespace brivanta::bindings;
  register_update_batch(m);
  register_graph(m);
  // PageRankValidation, IncrementalTriangleCount, IncrementalBFS, IncrementalComponents,
  // IncrementalKCore and IncrementalPageRank take their places here, in that order.
  register_weighted_update_batch(m);
  register_weighted_graph(m);
  register_weighted_sssp(m);
  // The ingestion functions from_numpy_edges, from_scipy_csr, from_arrow_columns and
  // from_arrow_table come last.
}
