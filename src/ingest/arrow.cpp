// from_arrow_columns and from_arrow_table: a graph from two equal-length columns of vertex ids,
// edge i running from src[i] to dst[i].
//
// Arrow is never imported: a column is anything with to_numpy(zero_copy_only=False), a table
// anything with column(name). An integer column with nulls comes back from Arrow as floats
// with NaN in place of each null; those are refused like any other value that is not an id.
#include "module/bindings.hpp"

#include <string>

#include "ingest/ids.hpp"

namespace brivanta::ingest {

namespace {

constexpr const char* kBadId = "Arrow column ids must be integers in 0..4294967295";

IdArray column_ids(const py::object& column) {
  if (!py::hasattr(column, "to_numpy")) {
    throw std::invalid_argument("expected an Arrow-like column exposing to_numpy()");
  }
  const py::object values = column.attr("to_numpy")(py::arg("zero_copy_only") = false);
  py::array natural = natural_array(values);
  // NumPy's own error is not kept here: a result it cannot take is reported as missing.
  if (!natural) throw py::value_error("cannot create a pybind11::array_t from a nullptr");
  IdArray ids = id_array(std::move(natural));
  if (!complete(ids)) throw py::error_already_set();
  return ids;
}

DynamicGraph from_arrow_columns(const py::object& src, const py::object& dst, bool directed) {
  const IdArray tails = column_ids(src);
  const IdArray heads = column_ids(dst);
  require_one_dimension(tails.values);
  require_one_dimension(heads.values);
  if (tails.values.size() != heads.values.size()) {
    throw std::invalid_argument("Arrow source and destination columns must have equal length");
  }
  std::vector<VertexId> tail_storage;
  std::vector<VertexId> head_storage;
  const VertexId* u = ids_of(tails, tail_storage, kBadId);
  const VertexId* v = ids_of(heads, head_storage, kBadId);
  return build_graph(directed, u, v, static_cast<std::size_t>(tails.values.size()), 1);
}

DynamicGraph from_arrow_table(const py::object& table, const std::string& src, const std::string& dst,
                              bool directed) {
  if (!py::hasattr(table, "column")) {
    throw std::invalid_argument("expected an Arrow-like table exposing column(name)");
  }
  // The destination column is asked for first, so a table lacking both reports dst.
  const py::object dst_column = table.attr("column")(dst);
  const py::object src_column = table.attr("column")(src);
  return from_arrow_columns(src_column, dst_column, directed);
}

}  // namespace

}  // namespace brivanta::ingest

namespace brivanta::bindings {

void register_arrow(py::module_& m) {
  m.def("from_arrow_columns", &ingest::from_arrow_columns, py::arg("src"), py::arg("dst"),
        py::arg("directed") = false);
  m.def("from_arrow_table", &ingest::from_arrow_table, py::arg("table"), py::arg("src") = "src",
        py::arg("dst") = "dst", py::arg("directed") = false);
}

}  // namespace brivanta::bindings
