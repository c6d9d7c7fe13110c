// Stored names (see names.h).
#include "format/names.h"

#include "format/headers.h"
#include "platform/codepage.h"
#include "platform/text.h"

namespace qv::format {
namespace {

// The dot is listed because DosFormOf adds the one separator itself; a dot left inside either part
// becomes "_".
constexpr std::string_view kNotInDosNames = "\"*+,/:;<=>?[\\]| .";
constexpr std::size_t kBaseRoom = 8;
constexpr std::size_t kExtensionRoom = 3;
static_assert(kBaseRoom + 1 + kExtensionRoom == NameRoom);

char DosCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // The unsigned value matters: where char is signed, CP437 letters from 128 up would be negative
  // and count as control codes.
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

bool HoldsControlCode(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < ' ') return true;
  }
  return false;
}

}  // namespace

std::string_view RestoredName(std::string_view storedName) { return platform::WithoutDirectory(storedName); }

NameVerdict JudgeStoredName(std::string_view storedName) {
  // Measured on the whole stored name, before the cut: the 16 bytes of "C:\LONGDIR\A.TXT" are
  // refused although "A.TXT" would fit.
  if (storedName.size() > NameRoom) return NameVerdict::TooLong;
  if (storedName.empty() || storedName == " ") return NameVerdict::Missing;
  if (HoldsControlCode(storedName)) return NameVerdict::ControlCode;
  const std::string_view name = RestoredName(storedName);
  if (name.empty() || name == "." || name == "..") return NameVerdict::NoFile;
  // The cut takes bytes from the front only, so equal sizes mean nothing was removed.
  return name.size() == storedName.size() ? NameVerdict::Kept : NameVerdict::DirectoryCut;
}

// "my.long name.html" splits at its last dot: "my.long " becomes "MY_LONG_", "htm" becomes "HTM",
// and "MY_LONG_.HTM" is returned with changed set.
DosName DosFormOf(std::string_view utf8Name) {
  const std::string cp437 = platform::Utf8ToCp437(utf8Name);
  const std::string_view name = cp437;
  const std::size_t dot = ExtensionDot(name);
  DosName form{DosPart(name.substr(0, dot), kBaseRoom)};
  if (form.name.empty()) form.name += '_';
  // A trailing dot starts an empty extension and is dropped: "notes." gives "NOTES", which the
  // comparison below reports as changed.
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    form.name += '.';
    form.name += DosPart(name.substr(dot + 1), kExtensionRoom);
  }
  form.changed = platform::UpperCased(cp437) != form.name;
  return form;
}

}  // namespace qv::format
