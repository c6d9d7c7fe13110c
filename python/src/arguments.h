// Python arguments as the C API takes them, and the library's texts as
// Python takes them.
//
// Bytes-like inputs are held as buffer views for as long as a call codes
// them, so the GIL can be released meanwhile (an exported bytearray cannot
// be resized under the call).  Names and passwords are CP437 in an archive:
// a str is converted by the library's own table, bytes are used as given.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv.h"

namespace qvpy {

namespace py = pybind11;

// A contiguous read-only view of any bytes-like object (TypeError else).
class InputBuffer {
 public:
  explicit InputBuffer(const py::object& object);
  ~InputBuffer();
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// A writable contiguous view (readinto's argument).
class OutputBuffer {
 public:
  explicit OutputBuffer(const py::object& object);
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  std::uint8_t* data() const { return static_cast<std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// A file system path (str, bytes or os.PathLike) as the bytes the OS takes.
std::string PathArg(const py::object& path);

// None, or a password as CP437 bytes (str converted, bytes as given).
std::optional<std::string> PasswordArg(const py::object& password);

// A stored name: bytes as given; a str turned into its DOS form.
std::string StoredNameArg(const py::object& name);

// "2.04", "2.04B" or "2.06" (also the QV_V* numbers): the version, or
// ValueError.
int VersionArg(const py::object& version);

// The version's name ("2.04B"), as qv -l shows it.
const char* VersionName(int version);

// A stored name (CP437) as text: the form a file system takes, or with
// `display` the form a listing shows (byte 127 as its CP437 glyph).
std::string NameText(std::string_view cp437, bool display);

// The 2.06 TimeStamp word of the current local time.
std::uint32_t CurrentDosDateTime();

// What the library makes of a stored name before a restore: the verdict's
// number, its text, and the name to restore under (empty when refused).
struct RestoredName {
  int verdict;
  std::string reason;
  bool refused;
  std::string name;
};
RestoredName JudgeStoredName(std::string_view cp437);

}  // namespace qvpy
