// What the translation units of brivanta_arrays share: the conventions of the main module's
// bindings (included first, so that ids, counts and the bound classes convert exactly as they do
// there), NumPy access, and one registration function per family.
#pragma once

#include "module/bindings.hpp"
#include "module/analytic.hpp"
#include "module/adopt.hpp"
#include "module/named_object.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "arrays/columns.hpp"

namespace brivanta::arrays {

namespace py = pybind11;

// Any object, converted by numpy.asarray inside the call; signatures name it as NumPy's typing
// does, so that the stub and the module's own signature say the same.
using ArrayLike = bindings::Named<"numpy.typing.ArrayLike">;

// The scipy.sparse.csr_array that to_scipy_csr returns.
using CsrArray = bindings::Named<"scipy.sparse.csr_array">;

void register_extend(py::module_& m);
void register_results(py::module_& m);
void register_graph_arrays(py::module_& m);

// Reports an object that changed while a call that had read its size still had to run code that
// may call back into Python (an allocation can start the garbage collector, whose finalizers are
// Python code, and other threads run meanwhile). `before` and `now` are its change counter as
// the call first read it and as it stands; the call then writes nothing.
inline void require_unchanged(std::uint64_t before, std::uint64_t now, const char* object,
                              const char* call) {
  if (before != now) {
    throw std::runtime_error(std::string(object) + " changed during " + call +
                             " (code that ran inside the call, a finalizer or another thread, "
                             "modified it); nothing was read from it");
  }
}

using bindings::adopt;

}  // namespace brivanta::arrays
