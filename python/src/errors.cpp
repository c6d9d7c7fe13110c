// qv.Error and its subclasses (see errors.h).  The classes are made once,
// when the module is imported, and live as long as the interpreter; a
// raise builds an instance, sets its attributes and hands it to Python.
#include "errors.h"

#include <map>
#include <string_view>

namespace qvpy {
namespace {

// Owned by the module for the life of the interpreter.
std::map<std::string, PyObject*, std::less<>>& Classes() {
  // Allocated once on first use and never deleted, so no destructor runs for it at exit.
  // `std::less<>` lets ClassNamed search by string_view without building a string.
  static auto* classes = new std::map<std::string, PyObject*, std::less<>>();
  return *classes;
}

struct ErrorClass {
  const char* name;
  const char* base;  // nullptr: Exception itself
  const char* doc;
};

// The order matters: DefineErrors walks the table from the top and looks each base up among the
// classes already made, so "Error" has to stand before the entries that name it.
constexpr ErrorClass kErrorClasses[] = {
    {"Error", nullptr, "Anything the QV library reports about an archive or a coded stream."},
    {"DamagedError", "Error",
     "The coded data are damaged: they do not decode to the stored file.\n\n"
     ".damage is the reason (\"cut short\", \"match past the size\", ...), .salvaged the bytes\n"
     "that decoded before the damage was found (None where nothing was kept)."},
    {"NotArchiveError", "Error", "The bytes are not a QV archive of any version."},
    {"PasswordError", "Error", "A protected archive, and its password is missing or wrong."},
    {"TooLargeError", "Error", "A stored file of 2 GiB or more: more than an archive can hold."},
    {"UnsafeNameError", "Error",
     "The stored name cannot be restored safely (empty, too long, a control code, or\n"
     "nothing left once its drive and directory part is dropped)."},
};

// Returns a borrowed pointer. A name that was not registered gives RuntimeError, so a raise still
// has a class to work with.
PyObject* ClassNamed(std::string_view name) {
  const auto found = Classes().find(name);
  return found == Classes().end() ? PyExc_RuntimeError : found->second;
}

// The instance is built by hand, rather than left to Python, so that the attributes can be
// attached before it is raised. With `damage` null neither attribute is set.
[[noreturn]] void RaiseInstance(PyObject* type, const std::string& message, const char* damage, py::object salvaged) {
  // The "s" format reads the message as UTF-8 up to its first NUL. If the call fails, Python's own
  // error is already set and goes out instead.
  py::object instance = py::reinterpret_steal<py::object>(PyObject_CallFunction(type, "s", message.c_str()));
  if (!instance) throw py::error_already_set();
  if (damage != nullptr) {
    instance.attr("damage") = py::str(damage);
    instance.attr("salvaged") = salvaged;
  }
  // The error has to be set first: py::error_already_set takes over whatever exception is pending
  // when it is constructed.
  PyErr_SetObject(type, instance.ptr());
  throw py::error_already_set();
}

}  // namespace

void DefineErrors(py::module_& module) {
  for (const ErrorClass& c : kErrorClasses) {
    const std::string qualified = std::string("qv.") + c.name;
    PyObject* base = c.base == nullptr ? PyExc_Exception : ClassNamed(c.base);
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), c.doc, base, nullptr);
    if (type == nullptr) throw py::error_already_set();
    // Stored before the next round of the loop, which may look this class up as its base. The map
    // keeps the reference the creation returned.
    Classes()[c.name] = type;
    module.add_object(c.name, py::handle(type));  // the module takes its own reference
  }
}

void Raise(qv_result result, qv_damage damage, py::object salvaged) {
  switch (result) {
    // No case needs a break: each one ends in a throw or in RaiseInstance, which does not return.
    case QV_DAMAGED: {
      const char* reason = qv_damage_string(damage);
      RaiseInstance(ClassNamed("DamagedError"), std::string("damaged (") + reason + ")", reason, salvaged);
    }
    case QV_NOT_ARCHIVE:
      RaiseInstance(ClassNamed("NotArchiveError"), "not a QV archive", nullptr, py::none());
    case QV_PASSWORD:
      RaiseInstance(ClassNamed("PasswordError"), "password missing or wrong", nullptr, py::none());
    case QV_TOO_LARGE:
      RaiseInstance(ClassNamed("TooLargeError"), qv_result_string(result), nullptr, py::none());
    // pybind11 turns this C++ exception into ValueError when it leaves the bound function.
    case QV_BAD_ARGUMENT:
      throw py::value_error(qv_result_string(result));
    case QV_NO_MEMORY:
      PyErr_NoMemory();
      throw py::error_already_set();
    // Results without a case of their own, QV_IO among them, become the base class with the
    // library's text.
    default:
      RaiseInstance(ClassNamed("Error"), qv_result_string(result), nullptr, py::none());
  }
}

void RaiseError(const char* className, const std::string& message) {
  RaiseInstance(ClassNamed(className), message, nullptr, py::none());
}

void RaiseOsError(int error, const py::object& path) {
  // The Python call below reads errno itself, and picks the OSError subclass from it: ENOENT gives
  // FileNotFoundError.
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  throw py::error_already_set();
}

}  // namespace qvpy
