// Files by DOS name, for the three DOS programs: their names are CP437 text
// as the programs hold them, not host paths.
//
// Each name is turned into a host path: "\" becomes "/", the bytes go to
// UTF-8, and every component is looked up by its exact name first,
// otherwise as the single entry of its directory that matches it ignoring
// the case of a-z (names are not case-sensitive for these programs).
// Several such entries and no exact one: the lookup fails.  A directory
// never opens as a file.
//
// The layer stands on the file interface alone (files.h), so it is the same
// on every host: an exact hit costs one look at the entry, and only a miss
// lists the directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace qv::platform {

// The host path of an existing entry, looked up as described above.
[[nodiscard]] std::optional<std::string> ResolveExisting(std::string_view name);

// The host path under which `name` is created: an existing entry that
// matches it (keeping that entry's own name), else the name as given in its
// resolved directory.  Nothing when the directory does not resolve or
// several entries match ignoring case and none exactly.
[[nodiscard]] std::optional<std::string> ResolveForCreate(std::string_view name);

// Whether two names would be created as one file: the same existing file,
// or (while either is not there yet) the same directory and the same name
// ignoring case, as names are looked up here.
bool SameCreateTarget(std::string_view a, std::string_view b);

// Opens an existing file by DOS name for reading: ENOENT when it does not
// resolve, EISDIR for a directory.
Status OpenDosName(std::string_view name, File& file);

// Attribute word of a file, by DOS name (the file need not be open).
Status DosAttributeWord(std::string_view name, std::uint16_t& word);
// Packed DOS date and time of the last write of an open file.
Status PackedDateTimeOf(const File& file, std::uint32_t& packed);
// Sets the modification time of an open file from a packed DOS date and
// time; 0 or a value that is no valid date and time is EINVAL and applies
// nothing.
Status ApplyPackedDateTime(const File& file, std::uint32_t packed);

// Starts a staged output that will become the file `name` resolves to for
// creation: EINVAL when it does not resolve.
Status BeginDosOutput(StagedOutput& output, std::string_view name, const File* mustDiffer = nullptr);

}  // namespace qv::platform
