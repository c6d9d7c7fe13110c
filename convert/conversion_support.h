// The parts of the converters' two-phase run that do not depend on the
// archive versions: the texts, the status block, and the checks on the names
// that a run takes from its command line and from the old archive.
//
// Both converters write files whose names come from outside: the unpacked
// file is named by the old archive's header, the new archive by argument 2.
// Neither may overwrite the archive being read, and the unpacked file may not
// be the new archive either, so these checks run before anything is created.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/dos_names.h"

namespace qv::convert {

inline constexpr std::string_view UsageLine = "Usage: QVRev <filename.QVP> <newfile.QVP>";
// Both arguments are held in a room of 12 characters.
inline constexpr std::size_t ArgumentRoom = 12;

// "Invalid Stored File Name: " and the whole stored name in double quotes,
// every byte below 32 shown as "?".
std::string InvalidStoredNameLine(std::string_view storedName);
// "Invalid New Archive Name: " and argument 2 in double quotes.
std::string InvalidNewNameLine(std::string_view newName);
// "Corrupt Archive Data: " and the old archive's name in double quotes.
std::string CorruptDataLine(std::string_view oldName);

// Whether argument 2, cut to its room and upper-cased, ends in the extension
// ".QVP" (the extension as the path split gives it: from the first "." after
// the directory part, at most 4 characters).
bool HasArchiveExtension(std::string_view newName);

// Whether `name`, looked up as an existing file, is the open file `file`.
bool DenotesOpenFile(std::string_view name, const platform::File& file);

// A stored name is refused when it holds a byte below 32, is not greater than
// a blank, leaves nothing usable once its drive and directory part is dropped
// (empty, "." or ".."), or when the unpacked file it names would be the old
// archive (open as `oldArchive`) or the new archive named `newName`.
bool StoredNameUsable(std::string_view storedName, const platform::File& oldArchive, std::string_view newName);

// The closing lines of a run: the success lines with the converter's remark
// on the shown size, or the failure line.
void PrintStatusBlock(platform::Console& console, bool succeeded, std::string_view sizeRemark);

}  // namespace qv::convert
