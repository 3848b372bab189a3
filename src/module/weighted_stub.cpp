#include "module/bindings.hpp"

namespace brivanta::bindings {

// Placeholders until the weighted graph lands.
void register_weighted_update_batch(py::module_&) {}
void register_weighted_graph(py::module_&) {}
void register_weighted_sssp(py::module_&) {}

}  // namespace brivanta::bindings
