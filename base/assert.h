// QV_ASSERT: the one runtime check of the tree, for invariants that no type
// can carry (the parallel pack's bounds between its threads, above all).
//
// On when the build says so (QV_ASSERTIONS, set by CMake for test, Debug and
// sanitizer builds), a failed check ends the process at once with abort():
// a broken invariant means a stream may already be wrong, and no archive is
// better than a wrong one.  Nothing is printed and nothing allocated, so the
// engine may use it too; the failed condition and its place stay in
// qv::assertion::lastFailure for a debugger or a core file.  Off, the
// condition is not evaluated (so it must have no effect), but it is still
// compiled, so it cannot rot.
#pragma once

#include <cstdlib>

namespace qv::assertion {

#if defined(QV_ASSERTIONS) && QV_ASSERTIONS
inline constexpr bool Enabled = true;
#else
inline constexpr bool Enabled = false;
#endif

// "file:line: condition" of the check that failed, for a post-mortem.
inline const char* volatile lastFailure = nullptr;

[[noreturn]] inline void Fail(const char* where) noexcept {
  lastFailure = where;
  std::abort();
}

}  // namespace qv::assertion

#define QV_ASSERT_TEXT_(x) #x
#define QV_ASSERT_LINE_(x) QV_ASSERT_TEXT_(x)
#define QV_ASSERT(condition)                                                                           \
  do {                                                                                                 \
    if constexpr (::qv::assertion::Enabled) {                                                          \
      if (!(condition)) ::qv::assertion::Fail(__FILE__ ":" QV_ASSERT_LINE_(__LINE__) ": " #condition); \
    }                                                                                                  \
  } while (false)
