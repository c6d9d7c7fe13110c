// Arguments and texts (see arguments.h): every conversion of a name, a
// password, a version or a time goes through the C API's own rules, so the
// module stores and shows exactly what qv does.
#include "arguments.h"

#include <ctime>

#include "errors.h"

namespace qvpy {

// A str gets its own message here, because it exports no buffer. PyBUF_SIMPLE asks for one plain
// run of bytes, so a memoryview with gaps is refused with Python's own error. A throw leaves no
// view behind: the destructor does not run for an object whose constructor failed.
InputBuffer::InputBuffer(const py::object& object) {
  if (PyUnicode_Check(object.ptr())) throw py::type_error("a bytes-like object is required, not 'str'");
  if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
}

// Needs the GIL, so a call that released it must take it back before the view goes out of scope.
InputBuffer::~InputBuffer() { PyBuffer_Release(&view_); }

OutputBuffer::OutputBuffer(const py::object& object) {
  // PyBUF_WRITABLE makes a read-only object such as bytes fail here, before anything is written to
  // it.
  if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_WRITABLE | PyBUF_SIMPLE) != 0) throw py::error_already_set();
}

OutputBuffer::~OutputBuffer() { PyBuffer_Release(&view_); }

std::string PathArg(const py::object& path) {
  PyObject* converted = nullptr;
  if (PyUnicode_FSConverter(path.ptr(), &converted) == 0) throw py::error_already_set();
  // The converter hands over a new reference; stealing it lets `bytes` drop it on every way out.
  const py::bytes bytes = py::reinterpret_steal<py::bytes>(converted);
  return std::string(bytes);
}

namespace {

std::string Cp437FromText(const py::str& text) {
  const std::string utf8 = text;
  // A CP437 character is one byte and its UTF-8 form at least one, so the result cannot outgrow
  // the input: "é" has 2 bytes, gets room for 3 and shrinks to 1.
  std::string cp437(utf8.size() + 1, '\0');
  std::size_t size = 0;
  const qv_result result = qv_utf8_to_cp437(utf8.data(), utf8.size(), cp437.data(), cp437.size(), &size, nullptr);
  if (result != QV_OK) Raise(result);
  cp437.resize(size);
  return cp437;
}

std::string BytesArg(const py::object& object, const char* what) {
  // Narrower than InputBuffer: other exporters, such as array.array, are refused by name.
  if (!PyBytes_Check(object.ptr()) && !PyByteArray_Check(object.ptr()) && !PyMemoryView_Check(object.ptr())) {
    throw py::type_error(std::string(what) + " must be str or bytes, not " +
                         std::string(py::str(py::type::handle_of(object).attr("__name__"))));
  }
  const InputBuffer view(object);
  return std::string(reinterpret_cast<const char*>(view.data()), view.size());
}

}  // namespace

std::optional<std::string> PasswordArg(const py::object& password) {
  if (password.is_none()) return std::nullopt;
  if (PyUnicode_Check(password.ptr())) return Cp437FromText(password);
  // An empty bytes password stays an empty string, distinct from the nullopt of None.
  return BytesArg(password, "password");
}

std::string StoredNameArg(const py::object& name) {
  if (!PyUnicode_Check(name.ptr())) {
    std::string raw = BytesArg(name, "name");
    if (raw.empty() || raw.size() > QV_NAME_ROOM) throw py::value_error("a stored name has 1 to 12 bytes");
    return raw;
  }
  const std::string utf8 = py::str(name);
  if (utf8.empty()) throw py::value_error("empty name");
  // Zero-filled with one byte to spare, since the return reads it up to the first zero.
  char dos[QV_NAME_ROOM + 1] = {};
  const qv_result result = qv_dos_name(utf8.data(), utf8.size(), dos, nullptr);
  if (result != QV_OK) Raise(result);
  return dos;
}

int VersionArg(const py::object& version) {
  if (PyLong_Check(version.ptr())) {
    const int number = version.cast<int>();
    if (qv_version_name(number) != nullptr) return number;
  } else if (PyUnicode_Check(version.ptr())) {
    const std::string text = py::str(version);
    if (const int number = qv_version_from_name(text.c_str()); number != 0) return number;
  } else {
    throw py::type_error("version must be \"2.04\", \"2.04B\" or \"2.06\"");
  }
  // Reached by an int or str the library does not know; other types have already raised TypeError.
  throw py::value_error("unknown version " + std::string(py::repr(version)) + " (\"2.04\", \"2.04B\" or \"2.06\")");
}

const char* VersionName(int version) {
  const char* name = qv_version_name(version);
  return name == nullptr ? "?" : name;
}

std::string NameText(std::string_view cp437, bool display) {
  // A CP437 character takes at most 3 bytes in UTF-8, as box-drawing ones do: a 12-byte name gets
  // room for 37.
  std::string utf8(cp437.size() * 3 + 1, '\0');
  std::size_t size = 0;
  const qv_result result =
      qv_cp437_to_utf8(cp437.data(), cp437.size(), display ? 1 : 0, utf8.data(), utf8.size(), &size);
  if (result != QV_OK) Raise(result);
  utf8.resize(size);
  return utf8;
}

std::uint32_t CurrentDosDateTime() { return qv_dos_datetime_from_time(std::time(nullptr)); }

// A refusal is returned as data, not raised, and whatever was written to `restored` is then
// dropped.
RestoredName JudgeStoredName(std::string_view cp437) {
  char restored[QV_NAME_ROOM + 1] = {};
  const qv_name_verdict verdict = qv_restored_name(cp437.data(), cp437.size(), restored);
  const bool refused = qv_name_refused(verdict) != 0;
  return RestoredName{static_cast<int>(verdict), qv_name_verdict_string(verdict), refused,
                      refused ? std::string() : std::string(restored)};
}

}  // namespace qvpy
