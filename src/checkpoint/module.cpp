// The brivanta_checkpoint module: pickling, copying and checkpoint files for brivanta's graphs,
// analytics and streams. brivanta itself registers no pickling; importing this module registers
// one reducer per class with copyreg, which pickle and the copy module both consult.
#include "checkpoint/checkpoint.hpp"
#include "module/entry_point.hpp"

namespace py = pybind11;

namespace brivanta::checkpoint {

namespace {
// Never released: the interpreter holds the module until it finalizes, and a static object's
// destructor would drop the reference after that.
py::module_* module_object = nullptr;
}  // namespace

py::module_& this_module() { return *module_object; }

}  // namespace brivanta::checkpoint

BRIVANTA_MODULE(brivanta_checkpoint, m) {
  using namespace brivanta::checkpoint;
  m.attr("__doc__") =
      "Pickling, copying and checkpoint files for brivanta's graphs, analytics and streams";
  // Functions carry no docstrings; the type stub describes them.
  py::options options;
  options.disable_user_defined_docstrings();
  options.disable_function_signatures();
  // The module lives as long as the interpreter: the reducers look their reconstructors up in
  // it by name.
  if (module_object == nullptr) module_object = new py::module_(py::reinterpret_borrow<py::module_>(m));
  register_state(m);
  register_file(m);

  // The classes are registered by brivanta's and brivanta_stream's imports. brivanta_stream
  // imports this module in turn once its Stream exists, so either order of import finds it.
  const py::module_ brivanta = py::module_::import("brivanta");
  const py::module_ stream = py::module_::import("brivanta_stream");
  const py::object pickle = py::module_::import("copyreg").attr("pickle");
  const py::object reducer = m.attr("_reduce");
  for (const char* name : {"Graph", "WeightedGraph", "IncrementalTriangleCount", "IncrementalBFS",
                           "IncrementalComponents", "IncrementalKCore", "IncrementalPageRank",
                           "IncrementalWeightedSSSP"}) {
    pickle(brivanta.attr(name), reducer);
  }
  pickle(stream.attr("Connectivity"), reducer);
  pickle(stream.attr("DynamicPageRank"), reducer);
  pickle(stream.attr("Stream"), reducer);
}
