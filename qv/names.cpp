// Stored names, archive paths and escaped names (see names.h).  The DOS
// form is computed on CP437 bytes, after the conversion from UTF-8, so a
// character that takes several UTF-8 bytes counts once towards the 8.3
// limits, as it would on DOS.
#include "qv/names.h"

#include <cstdio>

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

DosName DosStoredName(std::string_view utf8Name) {
  char stored[QV_NAME_ROOM + 1] = {};
  int changed = 0;
  (void)qv_dos_name(utf8Name.data(), utf8Name.size(), stored, &changed);  // any name has a DOS form
  return {stored, changed != 0};
}

std::string Cp437ToUtf8(std::string_view cp437, bool display) {
  std::string utf8(cp437.size() * 3 + 1, '\0');  // at most three bytes a character, and the NUL
  std::size_t size = 0;
  (void)qv_cp437_to_utf8(cp437.data(), cp437.size(), display ? 1 : 0, utf8.data(), utf8.size(), &size);  // room enough
  utf8.resize(size);
  return utf8;
}

std::string Utf8ToCp437(std::string_view utf8) {
  std::string cp437(utf8.size() + 1, '\0');
  std::size_t size = 0;
  (void)qv_utf8_to_cp437(utf8.data(), utf8.size(), cp437.data(), cp437.size(), &size, nullptr);  // room enough
  cp437.resize(size);
  return cp437;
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
  if (dot == std::string_view::npos || base.size() - dot != 4) return false;
  const std::string_view extension = base.substr(dot + 1);
  for (std::size_t i = 0; i < 3; ++i) {
    if ((extension[i] & ~0x20) != "QVP"[i]) return false;  // a to z in either case; nothing else folds to Q, V, P
  }
  return true;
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
    out += Cp437ToUtf8(run, true);
    run.clear();
    AppendEscaped(out, byte);
  }
  return out + Cp437ToUtf8(run, true);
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
