// extend(batch, u, v[, weight], insert=True, timestamp=0): one event per row of the arrays.
//
// Each array-like goes through numpy.asarray, which hands back a NumPy array, a pandas or
// Arrow column's own buffer, or a converted nested list. Its values are then read straight from
// memory (see columns.hpp for the rule they must follow); a column that already holds the
// native type contiguously is used as it is. Everything is checked before the first event is
// appended, so a refused call leaves the batch as it was.
#include "arrays/arrays.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace brivanta::arrays {

namespace {

constexpr const char* kVertexId = "a vertex id (an integer in 0..4294967295)";
constexpr const char* kWeight = "a weight (an integer in 0..18446744073709551615)";
constexpr const char* kTimestamp = "a timestamp (an integer in 0..18446744073709551615)";

std::string text_of(py::handle obj) { return py::repr(obj).cast<std::string>(); }

py::module_ numpy() { return py::module_::import("numpy"); }

// The argument as a one-dimensional NumPy array of numbers (or of Python objects, converted
// later), in native byte order.
py::array one_dimensional(py::handle obj, const std::string& name) {
  py::array array = numpy().attr("asarray")(obj);
  // NumPy turns a list that mixes ints below 2^63 with larger ones into float64, rounding the
  // large ones; a list is therefore taken element by element whenever NumPy made floats of it.
  if ((PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) && array.dtype().kind() == 'f') {
    array = numpy().attr("asarray")(obj, py::arg("dtype") = "object");
  }
  if (array.ndim() != 1) {
    throw py::value_error(name + " must be one-dimensional, got an array of " +
                          std::to_string(array.ndim()) + " dimensions");
  }
  const py::dtype dtype = array.dtype();
  const char kind = dtype.kind();
  if (kind == 'O') return array;
  if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') {
    throw py::value_error(name + " must hold numbers, got an array of dtype " +
                          py::str(dtype).cast<std::string>());
  }
  if (kind == 'f' && dtype.itemsize() != sizeof(float) && dtype.itemsize() != sizeof(double) &&
      dtype.itemsize() != static_cast<py::ssize_t>(sizeof(long double))) {
    return array.attr("astype")("float64");  // half precision: every value converts exactly
  }
  if (!dtype.attr("isnative").cast<bool>()) {
    return array.attr("astype")(dtype.attr("newbyteorder")("="));
  }
  return array;
}

// Python objects (a list mixing big ints and floats, say) as unsigned 64-bit values under the
// same rule; narrower targets check the range again when the column is converted.
void objects_to_integers(const py::array& array, std::vector<std::uint64_t>& out, const char* name,
                         const char* what, Values<std::uint8_t> wanted) {
  const py::list items = array.attr("tolist")();
  const py::object floating = numpy().attr("floating");
  out.assign(items.size(), 0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (wanted.data != nullptr && wanted[i] == 0) continue;
    const py::handle item = items[i];
    bool ok = false;
    if (PyFloat_Check(item.ptr()) || py::isinstance(item, floating)) {
      const double x = item.cast<double>();
      ok = detail::fits<std::uint64_t>(x);
      if (ok) out[i] = static_cast<std::uint64_t>(x);
    } else if (PyIndex_Check(item.ptr())) {
      const py::object as_int = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
      if (as_int) {
        const unsigned long long x = PyLong_AsUnsignedLongLong(as_int.ptr());
        ok = !(x == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr);
        if (ok) out[i] = x;
      }
      PyErr_Clear();
    }
    if (!ok) detail::refuse(name, i, text_of(item), what);
  }
}

Column column_of(const py::array& array, std::vector<std::uint64_t>& objects, const char* name,
                 const char* what, Values<std::uint8_t> wanted = {}) {
  Column c;
  c.length = static_cast<std::size_t>(array.shape(0));
  if (array.dtype().kind() == 'O') {
    objects_to_integers(array, objects, name, what, wanted);
    c.data = reinterpret_cast<const std::byte*>(objects.data());
    c.stride = sizeof(std::uint64_t);
    c.kind = NumberKind::unsigned_integer;
    c.itemsize = sizeof(std::uint64_t);
    return c;
  }
  c.data = static_cast<const std::byte*>(array.data());
  c.stride = array.strides(0);
  c.itemsize = static_cast<std::size_t>(array.itemsize());
  switch (array.dtype().kind()) {
    case 'b': c.kind = NumberKind::boolean; break;
    case 'i': c.kind = NumberKind::signed_integer; break;
    case 'u': c.kind = NumberKind::unsigned_integer; break;
    default: c.kind = NumberKind::floating; break;
  }
  return c;
}

// Whether an insert or timestamp argument is one value per row rather than one for all rows.
// Strings and NumPy scalars (which also offer __array__) are single values; a 0-d array is one.
bool is_array_like(py::handle obj) {
  PyObject* p = obj.ptr();
  if (PyUnicode_Check(p) || PyBytes_Check(p) || PyByteArray_Check(p)) return false;
  const py::module_ np = numpy();
  if (py::isinstance(obj, np.attr("generic"))) return false;
  if (py::isinstance<py::array>(obj)) return py::reinterpret_borrow<py::array>(obj).ndim() != 0;
  return PySequence_Check(p) || PyObject_CheckBuffer(p) || py::hasattr(obj, "__array__") ||
         py::hasattr(obj, "__array_interface__");
}

void check_length(const py::array& array, std::size_t rows, const std::string& name) {
  const auto length = static_cast<std::size_t>(array.shape(0));
  if (length != rows) {
    throw py::value_error(name + " must be a single value or hold one value per row: it has " +
                          std::to_string(length) + " values for " + std::to_string(rows) +
                          " rows");
  }
}

// The insert and timestamp arguments, each a scalar or a column, converted and checked.
struct EventFlags {
  std::uint8_t insert_scalar = 1;
  std::uint64_t timestamp_scalar = 0;
  std::vector<std::uint8_t> insert_storage;
  std::vector<std::uint64_t> timestamp_storage;
  std::vector<std::uint64_t> objects;
  Values<std::uint8_t> insert;
  Values<std::uint64_t> timestamp;

  EventFlags(py::handle insert_arg, py::handle timestamp_arg, std::size_t rows) {
    // Empty handles until a column is given (a default py::array would be an empty array).
    py::object insert_array;
    py::object timestamp_array;
    if (is_array_like(insert_arg)) {
      insert_array = one_dimensional(insert_arg, "insert");
      check_length(py::reinterpret_borrow<py::array>(insert_array), rows, "insert");
    } else {
      py::detail::make_caster<bool> truth;
      if (!truth.load(insert_arg, true)) {
        throw py::type_error("insert must be a truth value or an array of them, got " +
                             text_of(insert_arg));
      }
      insert_scalar = static_cast<bool>(truth) ? 1 : 0;
    }
    if (is_array_like(timestamp_arg)) {
      timestamp_array = one_dimensional(timestamp_arg, "timestamp");
      check_length(py::reinterpret_borrow<py::array>(timestamp_array), rows, "timestamp");
    } else {
      unsigned long long value = 0;
      if (!bindings::load_unsigned(timestamp_arg, true, std::numeric_limits<std::uint64_t>::max(),
                                   value)) {
        throw py::type_error(
            "timestamp must be an integer in 0..18446744073709551615 or an array of them, got " +
            text_of(timestamp_arg));
      }
      timestamp_scalar = value;
    }
    insert = Values<std::uint8_t>::scalar(insert_scalar);
    if (insert_array) {
      insert = Values<std::uint8_t>::of(
          truth_values(column_of(py::reinterpret_borrow<py::array>(insert_array), objects, "insert", "a truth value (True, False, 1 or 0)"),
                       insert_storage, "insert"));
    }
    timestamp = Values<std::uint64_t>::scalar(timestamp_scalar);
    if (timestamp_array) {
      timestamp = Values<std::uint64_t>::of(
          integers(column_of(py::reinterpret_borrow<py::array>(timestamp_array), objects, "timestamp", kTimestamp), timestamp_storage,
                   "timestamp", kTimestamp));
    }
  }
  EventFlags(const EventFlags&) = delete;
  EventFlags& operator=(const EventFlags&) = delete;
};

struct Endpoints {
  py::array u_array;
  py::array v_array;
  std::size_t rows = 0;
  std::vector<VertexId> u_storage;
  std::vector<VertexId> v_storage;
  std::vector<std::uint64_t> objects;

  Endpoints(py::handle u, py::handle v)
      : u_array(one_dimensional(u, "u")), v_array(one_dimensional(v, "v")) {
    rows = static_cast<std::size_t>(u_array.shape(0));
  }

  std::span<const VertexId> column(bool first) {
    if (first) return integers(column_of(u_array, objects, "u", kVertexId), u_storage, "u", kVertexId);
    return integers(column_of(v_array, objects, "v", kVertexId), v_storage, "v", kVertexId);
  }
};

[[noreturn]] void unequal_lengths(const std::string& names, const std::string& lengths) {
  throw py::value_error(names + " must have one length, got " + lengths);
}

void extend(UpdateBatch& batch, const ArrayLike& u, const ArrayLike& v, const ArrayLike& insert,
            const ArrayLike& timestamp) {
  Endpoints ends(u, v);
  const auto v_rows = static_cast<std::size_t>(ends.v_array.shape(0));
  if (v_rows != ends.rows) {
    unequal_lengths("u and v", std::to_string(ends.rows) + " and " + std::to_string(v_rows));
  }
  const EventFlags flags(insert, timestamp, ends.rows);
  const std::span<const VertexId> us = ends.column(true);
  const std::span<const VertexId> vs = ends.column(false);
  append(batch, us, vs, flags.insert, flags.timestamp);
}

void extend_weighted(WeightedUpdateBatch& batch, const ArrayLike& u, const ArrayLike& v,
                     const ArrayLike& weight, const ArrayLike& insert,
                     const ArrayLike& timestamp) {
  Endpoints ends(u, v);
  const py::array weight_array = one_dimensional(weight, "weight");
  const auto v_rows = static_cast<std::size_t>(ends.v_array.shape(0));
  const auto w_rows = static_cast<std::size_t>(weight_array.shape(0));
  if (v_rows != ends.rows || w_rows != ends.rows) {
    unequal_lengths("u, v and weight", std::to_string(ends.rows) + ", " + std::to_string(v_rows) +
                                           " and " + std::to_string(w_rows));
  }
  const EventFlags flags(insert, timestamp, ends.rows);
  const std::span<const VertexId> us = ends.column(true);
  const std::span<const VertexId> vs = ends.column(false);
  std::vector<std::uint64_t> objects;
  std::vector<std::uint64_t> storage;
  const std::span<const std::uint64_t> weights =
      integers(column_of(weight_array, objects, "weight", kWeight, flags.insert), storage,
               "weight", kWeight, flags.insert);
  append(batch, us, vs, weights, flags.insert, flags.timestamp);
}

}  // namespace

void register_extend(py::module_& m) {
  m.def("extend", &extend, py::arg("batch"), py::arg("u"), py::arg("v"),
        py::arg("insert") = py::bool_(true), py::arg("timestamp") = py::int_(0),
        "Appends one event per row of u and v, in row order, as batch.add (insert true) or "
        "batch.remove (insert false) would; insert and timestamp are one value or one per row.");
  m.def("extend", &extend_weighted, py::arg("batch"), py::arg("u"), py::arg("v"),
        py::arg("weight"), py::arg("insert") = py::bool_(true), py::arg("timestamp") = py::int_(0),
        "Appends one event per row of u, v and weight, in row order, as batch.add (insert true) "
        "or batch.remove (insert false, the weight is not read) would.");
}

}  // namespace brivanta::arrays
