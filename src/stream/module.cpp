// The brivanta_stream module: one graph, several analytics, each batch applied once. It works on
// the very classes that brivanta registers (both modules are built against the same pybind11 in
// one project, so they share its registry of types), and leaves brivanta itself untouched.
#include "module/entry_point.hpp"
#include "stream/stream.hpp"

namespace py = pybind11;

BRIVANTA_MODULE(brivanta_stream, m) {
  // The classes a stream works on are registered by brivanta's import.
  py::module_::import("brivanta");
  m.attr("__doc__") =
      "One graph, several analytics: a stream applies each batch to the graph once and keeps "
      "every analytic over it current";
  brivanta::bound::register_analytics<brivanta::bound::Module::brivanta_stream, brivanta::DynamicGraph>(m);
  brivanta::stream::register_stream(m);
  // Streams pickle without a second import: the reducers live in brivanta_checkpoint, which
  // finds Stream here (this module is already in sys.modules while it runs).
  py::module_::import("brivanta_checkpoint");
}
