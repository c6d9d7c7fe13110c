// Short-string helpers shared by the programs: cutting a text to the room of
// its slot, the "greater than a blank" test, upper-casing and the path split.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::platform {

// A text assigned to a slot of `room` characters keeps its first `room`.
inline std::string CutTo(std::string_view text, std::size_t room) { return std::string(text.substr(0, room)); }

// True when `text` compares above the one-character string " " (bytes as
// unsigned values, a prefix ordering first): the test for "a name is there".
inline bool GreaterThanBlank(std::string_view text) {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text[0]);
  return first > ' ' || (first == ' ' && text.size() > 1);
}

// Only a to z change; every other byte stays as it is.
inline char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string UpperCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperCase(c);
  return out;
}

// Separators of a drive or directory part: "\" and ":" as written on the
// command line, and "/" as on this host.
inline bool IsPathSeparator(char c) { return c == '\\' || c == ':' || c == '/'; }

// What follows the last separator (the whole text when there is none).
inline std::string_view WithoutDirectory(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return path.substr(i);
  }
  return path;
}

struct PathParts {
  std::string dir;   // up to and including the last separator (room 67)
  std::string name;  // up to the first "." after dir (room 8)
  std::string ext;   // that "." and the rest (room 4)
};

inline PathParts SplitPath(std::string_view path) {
  const std::string_view file = WithoutDirectory(path);
  const std::string_view dir = path.substr(0, path.size() - file.size());
  const std::size_t dot = file.find('.');
  const std::string_view name = file.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : file.substr(dot);
  return {CutTo(dir, 67), CutTo(name, 8), CutTo(ext, 4)};
}

}  // namespace qv::platform
