// Progress lines are recognised by their exact grammar, so a message that
// merely starts with a carriage return (the unpack driver's closing
// "\rUncompressed: ..." line) is kept.
#include "tests/support/progress.h"

#include <cstddef>

namespace qv::test {
namespace {

std::size_t DigitsAt(std::string_view s, std::size_t at) {
  std::size_t end = at;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  return end - at;
}

bool HasAt(std::string_view s, std::size_t at, std::string_view text) { return s.substr(at, text.size()) == text; }

// Length of the progress line that starts at `at`, or 0.
std::size_t ProgressLineAt(std::string_view s, std::size_t at) {
  if (at >= s.size() || s[at] != '\r') return 0;
  const std::size_t first = DigitsAt(s, at + 1);
  if (first == 0) return 0;
  const std::size_t separatorAt = at + 1 + first;
  for (const std::string_view separator : {std::string_view(" -> "), std::string_view("/")}) {
    if (!HasAt(s, separatorAt, separator)) continue;
    const std::size_t second = DigitsAt(s, separatorAt + separator.size());
    if (second == 0) return 0;
    std::size_t end = separatorAt + separator.size() + second;
    if (separator == "/" && HasAt(s, end, " Bytes")) end += 6;
    return end - at;
  }
  return 0;
}

}  // namespace

std::string NormaliseProgress(std::string_view console, std::string_view marker) {
  std::string out;
  for (std::size_t i = 0; i < console.size();) {
    std::size_t length = ProgressLineAt(console, i);
    if (length == 0) {
      out.push_back(console[i++]);
      continue;
    }
    while (length != 0) {
      i += length;
      length = ProgressLineAt(console, i);
    }
    out.append(marker);
  }
  return out;
}

}  // namespace qv::test
