// The one result of a host call in platform/: a Status, success or the
// host's error number.
//
// Every call of the platform interface that can fail returns a Status (or
// fills its result through a reference and returns one), so a caller learns
// what went wrong the same way everywhere and can tell the user the
// system's own reason ("Permission denied", "No space left on device").
// The number is a POSIX error code from <cerrno> on every backend (ENOENT,
// EEXIST, EISDIR, ENOSPC, EPIPE, ...): a backend whose host speaks other
// codes maps them to the nearest one, so nothing above platform/ depends on
// the host.  The type is [[nodiscard]]: a status nobody reads is a bug, and
// a caller that deliberately ignores one says why and casts it to void.
#pragma once

#include <cerrno>
#include <string>

namespace qv::platform {

class [[nodiscard]] Status {
 public:
  constexpr Status() = default;  // success
  static constexpr Status Ok() { return Status(); }
  // `error` 0 is success.
  static constexpr Status Error(int error) { return Status(error); }
  // The calling thread's errno, for a backend right after a failed call.
  static Status FromErrno() { return Status(errno != 0 ? errno : EIO); }

  constexpr bool ok() const { return error_ == 0; }
  constexpr int error() const { return error_; }
  constexpr bool Is(int error) const { return error_ == error; }
  // The system's text for the error ("No such file or directory"); "" for
  // success.
  std::string Text() const;

  friend constexpr bool operator==(Status a, Status b) { return a.error_ == b.error_; }

 private:
  constexpr explicit Status(int error) : error_(error) {}
  int error_ = 0;
};

// The system's text for an error number.
std::string ErrorText(int error);

}  // namespace qv::platform
