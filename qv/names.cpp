// Stored names, archive paths and escaped names (see names.h).  The DOS
// form is computed on CP437 bytes, after the conversion from UTF-8, so a
// character that takes several UTF-8 bytes counts once towards the 8.3
// limits, as it would on DOS.
#include "qv/names.h"

#include <cstdio>

#include "platform/codepage.h"
#include "platform/text.h"
#include "qv.h"

namespace qv::names {
namespace {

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
  char stored[QV_NAME_ROOM + 1] = {};
  (void)qv_dos_name(utf8Name.data(), utf8Name.size(), stored, nullptr);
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
