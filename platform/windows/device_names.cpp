// The device names of Windows (see device_names.h): the last component of
// a path cut as the system cuts it, then looked up in two small tables.
//
// The system has cut names in slightly different ways over its versions
// (where a colon ends the name, for one); every piece of the last component
// between colons is judged, so that a name any of them takes for a device
// is refused.  Only names that cannot be ordinary file names anyway (with a
// colon beyond a drive) are refused more often than the system would.
#include "platform/windows/device_names.h"

#include <array>
#include <cstddef>

namespace qv::platform {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Names that are devices as they stand.
constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
// Names that are devices with a port number after them: 1 to 9, or one of
// the superscript digits (UTF-8) that the system takes for 1, 2 and 3.
constexpr std::array<std::string_view, 2> kPorts = {"COM", "LPT"};
constexpr std::array<std::string_view, 3> kSuperscriptDigits = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

bool IsPortNumber(std::string_view digit) {
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  for (const std::string_view superscript : kSuperscriptDigits) {
    if (digit == superscript) return true;
  }
  return false;
}

bool IsDeviceStem(std::string_view stem) {
  for (const std::string_view device : kDevices) {
    if (EqualIgnoringCase(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  for (const std::string_view port : kPorts) {
    if (EqualIgnoringCase(stem.substr(0, 3), port) && IsPortNumber(stem.substr(3))) return true;
  }
  return false;
}

// A name as the system judges it: up to its first dot, trailing blanks
// left out ("NUL .TXT" and "NUL..TXT" are NUL).
std::string_view Stem(std::string_view piece) {
  piece = piece.substr(0, piece.find('.'));
  while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
  return piece;
}

// \\?\ and \\.\ (with either separator): taken verbatim by the system.
bool IsVerbatim(std::string_view path) {
  return path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == '?' || path[2] == '.') &&
         IsSeparator(path[3]);
}

}  // namespace

bool NamesDevice(std::string_view path) {
  if (IsVerbatim(path)) return false;
  std::size_t start = path.size();
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  std::string_view last = path.substr(start);
  for (;;) {
    const std::size_t colon = last.find(':');
    if (IsDeviceStem(Stem(last.substr(0, colon)))) return true;
    if (colon == std::string_view::npos) return false;
    last.remove_prefix(colon + 1);
  }
}

}  // namespace qv::platform
