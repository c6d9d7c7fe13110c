// The rules for stored names: the name a new archive stores for a host
// file, and the judgement of a stored name before a file is restored.
//
// A stored name is CP437 bytes in a room of NameRoom (headers.h).  Writing,
// the DOS form of a host name is computed on CP437 bytes (after the
// conversion from UTF-8), so a character of several UTF-8 bytes counts once
// towards the 8.3 limits, as it would on DOS.  Reading, the name comes from
// an untrusted file: one judgement, used by QVPack's extract command, both
// converters and the library, decides whether a file may be restored under
// it and under which name, so no stored name ever reaches the terminal with
// a control code or leaves the directory it is restored into.
#pragma once

#include <string>
#include <string_view>

namespace qv::format {

// The verdicts, in the order they are tried: the refusals from TooLong on.
enum class NameVerdict {
  Kept,          // restored as stored
  DirectoryCut,  // restored without its drive and directory part
  TooLong,       // more than NameRoom bytes
  Missing,       // empty or a lone blank
  ControlCode,   // a byte below 32
  NoFile,        // nothing, "." or ".." left after the drive and directory part
};

constexpr bool Refused(NameVerdict verdict) { return verdict >= NameVerdict::TooLong; }

// The name a stored file is restored or unpacked under: the stored name
// without its drive and directory part ("\", ":" or "/" and all before).
std::string_view RestoredName(std::string_view storedName);

// Judges a stored name, NUL bytes counted.
NameVerdict JudgeStoredName(std::string_view storedName);

// The DOS form of a host file name (one path component, UTF-8): CP437, a to
// z upper case, at most 8 characters before the last dot and 3 after it,
// "_" for what a DOS name cannot hold.  `changed`: the form says more than
// a change of letter case of the host name.
struct DosName {
  std::string name;
  bool changed = false;
};
DosName DosFormOf(std::string_view utf8Name);

}  // namespace qv::format
