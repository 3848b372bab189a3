// Conventions shared by every binding translation unit. Include this header first: it replaces
// pybind11's conversion of the unsigned integer types used for ids, counts and weights, and it
// must be seen before any use of those casters.
//
// One registration function per bound class family. The module definition calls them in one
// visible order, which is the order the classes appear in the module and the order in which
// default arguments and signatures can refer to earlier classes.
#pragma once

#include <pybind11/pybind11.h>

#include "brivanta/analytics/pagerank_validation.hpp"
#include "brivanta/graph/dynamic_graph.hpp"
#include "brivanta/graph/update_batch.hpp"
#include "brivanta/graph/weighted_graph.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

namespace brivanta::bindings {

namespace py = pybind11;

// Whether `src` is a floating-point value: a Python float, a NumPy floating or complex scalar, or
// a NumPy array (of any dimension) that is not of an integer or boolean type. NumPy is consulted
// only when the caller has imported it: an object of NumPy's cannot exist before that.
inline bool is_floating_value(PyObject* src) {
  // A Python int (bool included) is never one of NumPy's inexact scalars or arrays. Answering
  // it here keeps the common call, an id or a weight given as an int, clear of NumPy's
  // attribute lookups, which cost several times the rest of an UpdateBatch.add.
  if (PyLong_Check(src)) return false;
  if (PyFloat_Check(src) || PyComplex_Check(src)) return true;
  PyObject* modules = PyImport_GetModuleDict();
  PyObject* numpy = modules == nullptr ? nullptr : PyDict_GetItemString(modules, "numpy");
  if (numpy == nullptr) return false;
  const py::handle np(numpy);
  try {
    if (py::isinstance(src, np.attr("inexact"))) return true;
    if (py::isinstance(src, np.attr("ndarray"))) {
      const py::handle array(src);
      // A 0-d integer array converts through __index__; anything else with a dimension or a
      // non-integral kind is not an integer.
      if (array.attr("ndim").cast<int>() != 0) return true;
      const std::string kind = array.attr("dtype").attr("kind").cast<std::string>();
      return kind != "i" && kind != "u" && kind != "b";
    }
  } catch (const py::error_already_set&) {
    // A half-initialised or replaced numpy module: treat the value by the generic rules.
    PyErr_Clear();
  }
  return false;
}

// Whether converting `src` to the integer `as_int` lost a fractional part: the difference is
// nonzero. An object without arithmetic (only __int__) has no fraction that could be seen.
inline bool drops_a_fraction(PyObject* src, PyObject* as_int) {
  const py::object difference = py::reinterpret_steal<py::object>(PyNumber_Subtract(src, as_int));
  if (!difference) {
    PyErr_Clear();
    return false;
  }
  const int nonzero = PyObject_IsTrue(difference.ptr());
  if (nonzero < 0) PyErr_Clear();
  return nonzero != 0;
}

// Converts `src` to an unsigned integer of at most `max`. Accepts Python ints and anything with
// __index__; in the converting pass also objects with __int__ whose integer value equals them
// (Decimal("2")), but never a floating-point value and never a value whose conversion would drop
// a fractional part (Decimal("1.99"), Fraction(7, 2)): truncating those would store data the
// caller did not pass.
inline bool load_unsigned(py::handle src, bool convert, unsigned long long max,
                          unsigned long long& out) {
  if (!src || is_floating_value(src.ptr())) return false;
  py::object as_int;
  if (PyLong_Check(src.ptr()) || PyIndex_Check(src.ptr())) {
    as_int = py::reinterpret_steal<py::object>(PyNumber_Index(src.ptr()));
  } else if (convert && Py_TYPE(src.ptr())->tp_as_number != nullptr &&
             Py_TYPE(src.ptr())->tp_as_number->nb_int != nullptr) {
    as_int = py::reinterpret_steal<py::object>(PyNumber_Long(src.ptr()));
    if (as_int && drops_a_fraction(src.ptr(), as_int.ptr())) as_int = py::object();
  }
  if (!as_int) {
    PyErr_Clear();
    return false;
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(as_int.ptr());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    PyErr_Clear();  // negative or wider than 64 bits
    return false;
  }
  if (value > max) return false;
  out = value;
  return true;
}

// Binds a member function through a lambda that takes the object by reference. `Self` is the
// bound class when it differs from the class that declares the member (an analytic bound
// together with its graph reference); pybind11's own method adaptor does the same for members
// bound directly, so either form is fine.
template <typename Self = void, typename C, typename R, typename... A>
auto method(R (C::*f)(A...)) {
  using S = std::conditional_t<std::is_void_v<Self>, C, Self>;
  return [f](S& self, A... args) -> R { return (self.*f)(std::forward<A>(args)...); };
}

template <typename Self = void, typename C, typename R, typename... A>
auto method(R (C::*f)(A...) const) {
  using S = std::conditional_t<std::is_void_v<Self>, C, Self>;
  return [f](const S& self, A... args) -> R { return (self.*f)(std::forward<A>(args)...); };
}

// A member that returns a reference to the object's own vector, bound to return a copy. The list
// made of the result is allocated before it is filled, and that allocation can start the garbage
// collector, whose finalizers may change the object (apply a batch, grow the vector): the copy is
// taken before any Python code can run, so the list is filled from a vector nothing else can
// touch.
template <typename Self, typename C, typename R>
auto copied(const R& (C::*f)() const) {
  return [f](const Self& self) -> R { return (self.*f)(); };
}

// How an object stands to the bound class T. pybind11 lets Python make an object with
// `cls.__new__(cls)` without running `__init__`; such an object is a T to Python but has no
// native object behind it (blank), and nothing may read one.
enum class Instance { other, blank, ready };

template <typename T>
Instance instance_state(py::handle object) {
  const py::detail::type_info* info = py::detail::get_type_info(typeid(T));
  if (info == nullptr || !PyObject_TypeCheck(object.ptr(), info->type)) return Instance::other;
  auto* inst = reinterpret_cast<py::detail::instance*>(object.ptr());
  const py::detail::value_and_holder v_h = inst->get_value_and_holder(info, false);
  return v_h && v_h.holder_constructed() ? Instance::ready : Instance::blank;
}

// A type setup (for py::custom_type_setup) that reports the Python objects a bound T holds to
// the garbage collector: `Visit(const T&, visit, arg)` (a function or a const member function)
// visits them, once `__init__` has built the native object. There is deliberately no tp_clear:
// clearing a reference would leave the native object pointing at one that may be freed while it
// is still reachable. A collectable cycle always runs through some other object that can be
// cleared (an instance or attribute dictionary), and clearing that one breaks the cycle.
template <typename T, auto Visit>
void report_to_collector(PyHeapTypeObject* heap_type) {
  PyTypeObject* type = &heap_type->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
    Py_VISIT(Py_TYPE(self));
    if (!py::detail::is_holder_constructed(self)) return 0;
    return std::invoke(Visit, py::cast<const T&>(py::handle(self)), visit, arg);
  };
}

void register_update_batch(py::module_& m);
void register_graph(py::module_& m);
void register_pagerank_validation(py::module_& m);
void register_weighted_update_batch(py::module_& m);
void register_weighted_graph(py::module_& m);
void register_numpy_edges(py::module_& m);
void register_scipy_csr(py::module_& m);
void register_arrow(py::module_& m);

}  // namespace brivanta::bindings

namespace pybind11::detail {

// Vertex ids (32 bits) and counts, weights and timestamps (64 bits) follow the rules of
// load_unsigned above.
template <typename T>
class brivanta_unsigned_caster {
 public:
  bool load(handle src, bool convert) {
    unsigned long long v = 0;
    if (!brivanta::bindings::load_unsigned(src, convert, std::numeric_limits<T>::max(), v)) {
      return false;
    }
    value = static_cast<T>(v);
    return true;
  }
  static handle cast(T src, return_value_policy, handle) {
    return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(src));
  }
  PYBIND11_TYPE_CASTER(T, const_name("int"));
};

// Every bound class converts through this caster. An object made by `cls.__new__(cls)` has no
// native object, and pybind11's generic conversion would hand out uninitialised storage in its
// place. The caster refuses it instead, so every method, property and argument slot answers with the ordinary
// TypeError of a refused argument.
template <typename T>
class brivanta_instance_caster : public type_caster_base<T> {
 public:
  bool load(handle src, bool convert) {
    if (src && !src.is_none() &&
        brivanta::bindings::instance_state<T>(src) == brivanta::bindings::Instance::blank) {
      return false;
    }
    return type_caster_base<T>::load(src, convert);
  }
};

// Declares a bound class; must be seen before the class's first conversion in every
// translation unit, so it belongs in the header that declares the binding family.
#define BRIVANTA_BOUND_CLASS(Type) \
  template <>                      \
  class type_caster<Type> : public brivanta_instance_caster<Type> {}

BRIVANTA_BOUND_CLASS(brivanta::UpdateBatch);
BRIVANTA_BOUND_CLASS(brivanta::DynamicGraph);
BRIVANTA_BOUND_CLASS(brivanta::PageRankValidation);
BRIVANTA_BOUND_CLASS(brivanta::WeightedUpdateBatch);
BRIVANTA_BOUND_CLASS(brivanta::WeightedDynamicGraph);

template <>
class type_caster<std::uint32_t> : public brivanta_unsigned_caster<std::uint32_t> {};
template <>
class type_caster<std::uint64_t> : public brivanta_unsigned_caster<std::uint64_t> {};

}  // namespace pybind11::detail
