// One registration function per bound class family. The module definition calls them in one
// visible order, which is the order the classes appear in the module and the order in which
// default arguments and signatures can refer to earlier classes.
#pragma once

#include <pybind11/pybind11.h>

namespace brivanta::bindings {

namespace py = pybind11;

void register_update_batch(py::module_& m);
void register_graph(py::module_& m);
void register_weighted_update_batch(py::module_& m);
void register_weighted_graph(py::module_& m);
void register_weighted_sssp(py::module_& m);

}  // namespace brivanta::bindings
