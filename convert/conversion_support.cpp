// Texts, checks and the status block shared by both converters.
#include "convert/conversion_support.h"

#include <optional>

#include "format/names.h"
#include "platform/text.h"

namespace qv::convert {
namespace {

std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted += text;
  quoted += '"';
  return quoted;
}

}  // namespace

std::string InvalidStoredNameLine(std::string_view storedName) {
  std::string shown(storedName);
  for (char& c : shown) {
    // The cast matters where char is signed: bytes from 128 up would otherwise compare as negative
    // and turn into "?" too.
    if (static_cast<unsigned char>(c) < ' ') c = '?';
  }
  return "Invalid Stored File Name: " + Quoted(shown);
}

std::string InvalidNewNameLine(std::string_view newName) { return "Invalid New Archive Name: " + Quoted(newName); }

std::string CorruptDataLine(std::string_view oldName) { return "Corrupt Archive Data: " + Quoted(oldName); }

bool HasArchiveExtension(std::string_view newName) {
  // The cut comes first, so a name too long for the room loses the end of its extension:
  // "LONGNAME1.QVP" has 13 characters, becomes "LONGNAME1.QV" and fails. Upper-casing lets ".qvp"
  // pass.
  return platform::SplitPath(platform::UpperCased(platform::CutTo(newName, ArgumentRoom))).ext == ".QVP";
}

bool DenotesOpenFile(std::string_view name, const platform::File& file) {
  const std::optional<std::string> path = platform::ResolveExisting(name);
  // A name that resolves to nothing gives false, so a new archive that does not exist yet passes
  // BuildNewArchive's check.
  return path && platform::SameFile(file, *path);
}

bool StoredNameUsable(std::string_view storedName, const platform::File& oldArchive, std::string_view newName) {
  if (format::Refused(format::JudgeStoredName(storedName))) return false;
  const std::string_view unpackedName = format::RestoredName(storedName);
  const std::optional<std::string> target = platform::ResolveForCreate(unpackedName);
  // No resolved target means no clash with the old archive here, not a refusal.
  if (target && platform::SameFile(oldArchive, *target)) return false;
  // Compared as names to be created, since neither output need exist yet.
  return !platform::SameCreateTarget(unpackedName, newName);
}

void PrintStatusBlock(platform::Console& console, bool succeeded, std::string_view sizeRemark) {
  console.EndLine();
  // A failed run skips the size remark, which describes an archive that was not written.
  if (succeeded) {
    console.Line("Header Modified...OK!");
    console.Line(sizeRemark);
    console.EndLine();
  }
  console.Coloured(platform::Colour::LightBlue, "\xFE ");
  console.Coloured(platform::Colour::White, succeeded ? "Complete" : "Archive Error...Not Updated");
  console.EndLine();
}

}  // namespace qv::convert
