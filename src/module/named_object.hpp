// Parameters and results that take any Python object as it is, named in signatures by the type
// the stub spells: `Named<"numpy.typing.ArrayLike">` is a py::object that pybind11 passes through
// unchecked and that a generated signature shows as numpy.typing.ArrayLike. The function that
// takes it converts or checks the object itself, so that each refusal can say what was wrong.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>

namespace brivanta::bindings {

// A type's name as a template argument.
template <std::size_t N>
struct TypeText {
  char text[N];
  constexpr TypeText(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit on purpose
};

template <TypeText Name>
class Named : public pybind11::object {
  static bool any(PyObject*) { return true; }

 public:
  PYBIND11_OBJECT_DEFAULT(Named, pybind11::object, any)
};

}  // namespace brivanta::bindings

namespace pybind11::detail {
template <brivanta::bindings::TypeText Name>
struct handle_type_name<brivanta::bindings::Named<Name>> {
  static constexpr auto name = const_name(Name.text);
};
}  // namespace pybind11::detail
