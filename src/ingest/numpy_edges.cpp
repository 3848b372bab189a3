// from_numpy_edges: a graph from an N x 2 array of vertex ids, one row per edge.
#include "module/bindings.hpp"

#include "ingest/ids.hpp"

namespace brivanta::ingest {

// The edge array argument. Its conversion is part of argument conversion, so an object NumPy
// cannot turn into an array (or a uint32 one) is refused like any mismatched argument.
struct EdgeArray {
  IdArray ids;
};

}  // namespace brivanta::ingest

namespace pybind11::detail {

template <>
struct type_caster<brivanta::ingest::EdgeArray> {
  PYBIND11_TYPE_CASTER(brivanta::ingest::EdgeArray,
                       handle_type_name<brivanta::ingest::UInt32Array>::name);

  bool load(handle src, bool /*convert*/) {
    // Loads NumPy on first use; an import failure propagates as the import error.
    array natural = brivanta::ingest::natural_array(src);
    if (!natural) return false;
    value.ids = brivanta::ingest::id_array(std::move(natural));
    if (brivanta::ingest::complete(value.ids)) return true;
    PyErr_Clear();
    return false;
  }
};

}  // namespace pybind11::detail

namespace brivanta::ingest {

namespace {

constexpr const char* kBadId = "edge array ids must be integers in 0..4294967295";

DynamicGraph from_numpy_edges(const EdgeArray& edges, bool directed) {
  const py::array& a = edges.ids.values;
  if (a.ndim() != 2 || a.shape(1) != 2) throw std::invalid_argument("edge array must have shape (N, 2)");
  const auto count = static_cast<std::size_t>(a.shape(0));
  std::vector<VertexId> storage;
  const VertexId* ids = ids_of(edges.ids, storage, kBadId);
  return build_graph(directed, ids, count == 0 ? ids : ids + 1, count, 2);
}

}  // namespace

}  // namespace brivanta::ingest

namespace brivanta::bindings {

void register_numpy_edges(py::module_& m) {
  m.def("from_numpy_edges", &ingest::from_numpy_edges, py::arg("edges"), py::arg("directed") = false);
}

}  // namespace brivanta::bindings
