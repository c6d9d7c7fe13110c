// Names in `qv`: stored names (the DOS form archives hold), archive paths,
// and the escaped forms in which untrusted names reach a terminal.
//
// A stored name is CP437 bytes.  The DOS form of a host name upper-cases a
// to z (as QVPack does, so the two store the same name for the same file),
// keeps at most 8 characters before the last dot and 3 after it, and turns
// every character that CP437 or a DOS name cannot hold into "_".
#pragma once

#include <string>
#include <string_view>

#include "qv.h"

namespace qv::names {

// The whole stored name of an archive, NUL bytes included (info.name ends
// at the first).
inline std::string StoredNameOf(const qv_archive_info& info) { return std::string(info.name, info.name_size); }

// The DOS form of a file name (one path component, UTF-8), and whether it
// says more than a change of the case of a to z of that name (the user is
// then told the name was changed).
struct DosName {
  std::string stored;  // CP437
  bool changed = false;
};
DosName DosStoredName(std::string_view utf8Name);

// CP437 text as UTF-8: for a terminal (byte 127 as its glyph) or as a host
// file name (127 kept).
std::string Cp437ToUtf8(std::string_view cp437, bool display);
// UTF-8 text as CP437, "?" for what CP437 cannot hold.
std::string Utf8ToCp437(std::string_view utf8);

// The last component of a host path ("" for a path ending in "/").
std::string_view BaseName(std::string_view path);
// Everything before it, with its "/" ("" when there is none).
std::string_view DirectoryPart(std::string_view path);

// The archive of a file: its name without the last extension, with ".QVP",
// in the same directory (or in `directory` when that is not empty).
std::string ArchivePathFor(std::string_view sourcePath, std::string_view directory);

// Whether a host name ends in ".QVP", in any case.
bool HasArchiveExtension(std::string_view path);

// A directory and a name joined with one "/".
std::string JoinPath(std::string_view directory, std::string_view name);

// A stored name for a terminal or a message: CP437 shown as UTF-8, bytes
// below 32 written as \xNN, so no archive can move the cursor or ring.
std::string ShownStoredName(std::string_view storedCp437);
// A host path for a terminal or a message: bytes below 32 and 127 as \xNN,
// everything else as it is.
std::string ShownPath(std::string_view path);

}  // namespace qv::names
