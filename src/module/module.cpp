// The module definition: the body only sets the docstring and registers everything in the
// module's fixed order (the entry point itself is the one every module of the wheel shares).
#include "module/bindings.hpp"
#include "module/bound_analytics.hpp"
#include "module/entry_point.hpp"

namespace py = pybind11;

BRIVANTA_MODULE(brivanta, m) {
  m.attr("__doc__") = "Brivanta CPU-native dynamic graph analytics bindings";

  // Classes and functions carry no docstrings; the type stub shipped beside the module
  // describes the signatures instead.
  py::options options;
  options.disable_user_defined_docstrings();
  options.disable_function_signatures();

  using namespace brivanta::bindings;
  register_update_batch(m);
  register_graph(m);
  register_pagerank_validation(m);
  using brivanta::bound::Module;
  using brivanta::bound::register_analytics;
  register_analytics<Module::brivanta, brivanta::DynamicGraph>(m);
  register_weighted_update_batch(m);
  register_weighted_graph(m);
  register_analytics<Module::brivanta, brivanta::WeightedDynamicGraph>(m);
  register_numpy_edges(m);
  register_scipy_csr(m);
  register_arrow(m);
}
