#include "module/bindings.hpp"

#include "brivanta/graph/update_batch.hpp"

namespace brivanta::bindings {

void register_update_batch(py::module_& m) {
  py::class_<UpdateBatch>(m, "UpdateBatch")
      .def(py::init<>())
      .def("add", method(&UpdateBatch::add), py::arg("u"), py::arg("v"), py::arg("timestamp") = 0)
      .def("remove", method(&UpdateBatch::remove), py::arg("u"), py::arg("v"),
           py::arg("timestamp") = 0);
}

}  // namespace brivanta::bindings
