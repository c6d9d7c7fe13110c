/*
 * Removes in-place progress lines from captured console text by scanning left to right: where a
 * complete progress line starts it is skipped whole, and otherwise one byte is copied and the scan
 * moves on.
 */
#include "tests/fuzz/fault_fixture.h"

#include <cctype>

namespace qv::fuzz::testing {

namespace {

std::size_t DigitsAt(const std::string& s, std::size_t at) {
  std::size_t end = at;
  while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
  return end - at;
}

// Length of the progress line that starts at `at`, or 0.
std::size_t ProgressAt(const std::string& s, std::size_t at) {
  if (s[at] != '\r') return 0;
  std::size_t i = at + 1;
  const std::size_t first = DigitsAt(s, i);
  if (first == 0) return 0;
  i += first;
  for (const std::string_view separator : {std::string_view("/"), std::string_view(" -> ")}) {
    // `i` can equal s.size() but never pass it, so compare sees an empty rest instead of throwing.
    if (s.compare(i, separator.size(), separator) != 0) continue;
    const std::size_t second = DigitsAt(s, i + separator.size());
    if (second == 0) return 0;
    // For "\r12/345 Bytes" at 0, `i` is 3 and `second` is 3, giving 7, then 13 with the unit.
    std::size_t end = i + separator.size() + second;
    if (separator == "/" && s.compare(end, 6, " Bytes") == 0) end += 6;
    return end - at;
  }
  return 0;
}

}  // namespace

std::string WithoutProgress(const std::string& console) {
  std::string out;
  for (std::size_t i = 0; i < console.size();) {
    const std::size_t length = ProgressAt(console, i);
    if (length == 0) {
      out.push_back(console[i++]);
    } else {
      i += length;
    }
  }
  return out;
}

}  // namespace qv::fuzz::testing
