// What every C entry point of the library does before and around the C++
// inside: the pointer check, the reading of an enumeration a C caller
// passed, and the guard that keeps exceptions inside.
//
// The only exception the code inside can raise is std::bad_alloc (from the
// few short strings a probe, a header or a conversion builds); Guarded
// turns it into QV_NO_MEMORY, so no exception ever leaves the library.
// Internal to libqv/.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "qv.h"

namespace qv::lib {

// The result of `body`, or QV_NO_MEMORY when it throws.
template <typename Body>
qv_result Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return QV_NO_MEMORY;
  }
}

// A buffer pointer may be NULL only when its size is 0.
inline bool BufferOk(const void* p, std::size_t size) { return p != nullptr || size == 0; }

// A C caller may pass any int as an enumeration; read it as its bits, so
// an unknown value is a value like any other, not undefined behaviour.
template <typename Enum>
std::underlying_type_t<Enum> ValueOf(const Enum& value) {
  std::underlying_type_t<Enum> bits;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace qv::lib
