// What the translation units of brivanta_checkpoint share.
//
// Every object is taken apart by one reduction, reduce(object) -> (reconstructor, args), where
// the reconstructor is a module-level function of this module and args hold only plain values
// (bools, ints, floats), one-dimensional NumPy arrays of the object's state, and the objects it
// is built over. Pickle, copy and the checkpoint files all use that one reduction, and every
// reconstructor checks its arguments as untrusted input: a wrong type is a TypeError, anything
// else that does not describe a state the object could have reached is a ValueError naming the
// field, and nothing is allocated beyond the size of the arrays handed in.
//
// The objects an object is built over (an analytic's graph, a stream's graph and analytics) are
// passed as one tuple wrapped in a Shared. Pickle and deepcopy reduce the Shared to its tuple,
// so the reconstructor receives the tuple, and objects pickled together share their graph
// through pickle's memo. copy.copy hands the Shared over as it is; the reconstructor then takes a
// deep copy of the tuple, so that a shallow copy too has a state of its own.
#pragma once

#include "module/bindings.hpp"
#include "module/adopt.hpp"
#include "module/analytic.hpp"
#include "stream/stream.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brivanta::checkpoint {

namespace py = pybind11;

struct Shared {
  py::tuple objects;

  // For the collector (see report_to_collector in module/bindings.hpp).
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(objects.ptr());
    return 0;
  }
};

// The reconstructors in the order of their kind codes in a checkpoint file (file.cpp). The
// order is part of the file format: append, never reorder.
inline constexpr const char* kReconstructors[] = {
    "_graph", "_weighted_graph", "_triangle_count", "_bfs", "_components",
    "_kcore", "_pagerank", "_weighted_sssp", "_stream", "_connectivity", "_dynamic_pagerank",
};

// (reconstructor, args) for any object this module can take apart; TypeError for others.
py::tuple reduce(py::handle object);

void register_state(py::module_& m);
void register_file(py::module_& m);

// The module itself, set once its functions are registered.
py::module_& this_module();

}  // namespace brivanta::checkpoint

namespace pybind11::detail {
BRIVANTA_BOUND_CLASS(brivanta::checkpoint::Shared);
}  // namespace pybind11::detail
