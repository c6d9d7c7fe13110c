// Texts, checks and the status block shared by both converters.
#include "convert/conversion_support.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "format/names.h"
#include "platform/text.h"

namespace qv::convert {
namespace {

namespace fs = std::filesystem;

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

fs::path DirectoryOf(const fs::path& hostPath) {
  return hostPath.has_parent_path() ? hostPath.parent_path() : fs::path(".");
}

// Whether two names would be created as one file: the same existing file, or
// (while either is not there yet) the same directory and the same name
// ignoring case, as names are looked up on this system.
bool SameCreateTarget(std::string_view a, std::string_view b) {
  const std::optional<std::string> pathA = platform::ResolveForCreate(a);
  const std::optional<std::string> pathB = platform::ResolveForCreate(b);
  if (!pathA || !pathB) return false;
  const fs::path hostA(*pathA);
  const fs::path hostB(*pathB);
  std::error_code error;
  if (fs::exists(hostA, error) && fs::exists(hostB, error)) return fs::equivalent(hostA, hostB, error);
  return fs::equivalent(DirectoryOf(hostA), DirectoryOf(hostB), error) &&
         platform::UpperCased(hostA.filename().string()) == platform::UpperCased(hostB.filename().string());
}

}  // namespace

std::string InvalidStoredNameLine(std::string_view storedName) {
  std::string shown(storedName);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < ' ') c = '?';
  }
  return "Invalid Stored File Name: " + Quoted(shown);
}

std::string InvalidNewNameLine(std::string_view newName) { return "Invalid New Archive Name: " + Quoted(newName); }

std::string CorruptDataLine(std::string_view oldName) { return "Corrupt Archive Data: " + Quoted(oldName); }

bool HasArchiveExtension(std::string_view newName) {
  return platform::SplitPath(platform::UpperCased(platform::CutTo(newName, ArgumentRoom))).ext == ".QVP";
}

bool DenotesOpenFile(std::string_view name, const platform::File& file) {
  const std::optional<std::string> path = platform::ResolveExisting(name);
  return path && platform::SameFile(file, *path);
}

bool StoredNameUsable(std::string_view storedName, const platform::File& oldArchive, std::string_view newName) {
  if (format::Refused(format::JudgeStoredName(storedName))) return false;
  const std::string_view unpackedName = format::RestoredName(storedName);
  const std::optional<std::string> target = platform::ResolveForCreate(unpackedName);
  if (target && platform::SameFile(oldArchive, *target)) return false;
  return !SameCreateTarget(unpackedName, newName);
}

void PrintStatusBlock(platform::Console& console, bool succeeded, std::string_view sizeRemark) {
  console.EndLine();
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
