// The exceptions of the module and the one place a qv_result becomes one.
//
// qv.Error is the base of everything the library reports about an archive
// or a stream; its subclasses name the results a caller handles on their
// own (damaged data, not an archive, a password, a file too large).  Bad
// arguments are Python's TypeError and ValueError, a full memory its
// MemoryError, and a failing file an OSError with its errno and path, so
// callers catch what they already know.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "qv.h"

namespace qvpy {

namespace py = pybind11;

// Creates qv.Error and its subclasses in `module`.
void DefineErrors(py::module_& module);

// Sets the Python exception that stands for `result` (not QV_OK) and
// throws py::error_already_set.  `damage` is read for QV_DAMAGED, `salvaged`
// (the bytes decoded before the damage was found) is attached to it.
[[noreturn]] void Raise(qv_result result, qv_damage damage = QV_DAMAGE_NONE, py::object salvaged = py::none());

// Raises qv.Error (or a subclass by name: "UnsafeNameError") with `message`.
[[noreturn]] void RaiseError(const char* className, const std::string& message);

// Raises OSError from `error` (an errno) for `path` (the caller's object).
[[noreturn]] void RaiseOsError(int error, const py::object& path);

}  // namespace qvpy
