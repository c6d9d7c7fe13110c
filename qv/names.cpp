// Stored names, archive paths and escaped names (see names.h).  The DOS
// form is computed on CP437 bytes, after the conversion from UTF-8, so a
// character that takes several UTF-8 bytes counts once towards the 8.3
// limits, as it would on DOS.
#include "qv/names.h"

#include <cstdio>

#include "platform/codepage.h"
#include "platform/text.h"

namespace qv::names {
namespace {

constexpr std::string_view kNotInDosNames = "\"*+,/:;<=>?[\\]| .";

char DosCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 32 || byte == 127 || kNotInDosNames.find(c) != std::string_view::npos) return '_';
  return platform::UpperCase(c);
}

std::string DosPart(std::string_view cp437, std::size_t room) {
  std::string part;
  for (char c : cp437.substr(0, room)) part.push_back(DosCharacter(c));
  return part;
}

// The position of the dot that starts the last extension; a leading dot
// (".profile") starts none.
std::size_t ExtensionDot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

void AppendEscaped(std::string& out, unsigned char byte) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02X", byte);
  out += hex;
}

}  // namespace

std::string DosStoredName(std::string_view utf8Name) {
  const std::string cp437 = platform::Utf8ToCp437(utf8Name);
  const std::string_view name = cp437;
  const std::size_t dot = ExtensionDot(name);
  std::string stored = DosPart(name.substr(0, dot), 8);
  if (stored.empty()) stored = "_";
  if (dot != std::string_view::npos && dot + 1 < name.size()) stored += "." + DosPart(name.substr(dot + 1), 3);
  return stored;
}

bool SameBarCase(std::string_view storedCp437, std::string_view utf8Name) {
  return platform::UpperCased(platform::Utf8ToCp437(utf8Name)) == storedCp437;
}

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view DirectoryPart(std::string_view path) { return path.substr(0, path.size() - BaseName(path).size()); }

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string joined(directory);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

std::string ArchivePathFor(std::string_view sourcePath, std::string_view directory) {
  const std::string_view base = BaseName(sourcePath);
  const std::string_view stem = base.substr(0, ExtensionDot(base));
  const std::string_view where = directory.empty() ? DirectoryPart(sourcePath) : directory;
  return JoinPath(where, std::string(stem) + ".QVP");
}

bool HasArchiveExtension(std::string_view path) {
  const std::string_view base = BaseName(path);
  const std::size_t dot = ExtensionDot(base);
  return dot != std::string_view::npos && platform::UpperCased(base.substr(dot)) == ".QVP";
}

std::string ShownStoredName(std::string_view storedCp437) {
  std::string out;
  std::string run;  // printable bytes waiting for the conversion
  for (char c : storedCp437) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32) {
      run.push_back(c);
      continue;
    }
    out += platform::Cp437ToUtf8Display(run);
    run.clear();
    AppendEscaped(out, byte);
  }
  return out + platform::Cp437ToUtf8Display(run);
}

std::string ShownPath(std::string_view path) {
  std::string out;
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      AppendEscaped(out, byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace qv::names
