// Host files under their own names, for the modern `qv` program.
//
// The three DOS programs look names up as DOS would (CP437 text, case
// ignored, see files.h).  `qv` works with the host's own paths instead:
// UTF-8 bytes taken verbatim, case-sensitive, symbolic links not followed
// where that matters (recursion, the targets of staged outputs).  Every
// call reports the host's error number (0 on success) so that messages can
// give the system's reason ("Permission denied", "Is a directory").
//
// Nothing here keeps state besides the process umask, read once: the calls
// are safe from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/files.h"

namespace qv::platform {

enum class EntryKind : std::uint8_t { Missing, Regular, Directory, Symlink, Other };

struct EntryInfo {
  EntryKind kind = EntryKind::Missing;
  int error = 0;          // why it could not be inspected (ENOENT for Missing)
  std::int64_t size = 0;  // regular files
  std::time_t mtime = 0;  // modification time
  unsigned mode = 0;      // permission bits (07777)
};

// What `path` is; a symbolic link is followed only when `followLinks`.
EntryInfo InspectEntry(const std::string& path, bool followLinks);
// The same for an open file.
EntryInfo InspectOpen(const File& file);

// Opens an existing file for reading.  A directory is EISDIR.
int OpenExisting(const std::string& path, File& file);

// Reads up to `capacity` bytes (fewer only at the end); the count, or -1
// with *error set.
std::ptrdiff_t ReadSome(int fd, void* buffer, std::size_t capacity, int* error);
// Moves an open file back to its first byte.
int Rewind(File& file);
// Writes all `size` bytes to a descriptor; 0 or the error number (ENOSPC
// for a device that takes no more).
int WriteAll(int fd, const void* data, std::size_t size);

// The names in a directory, "." and ".." left out, sorted bytewise.
int ListDirectory(const std::string& path, std::vector<std::string>& names);

// Makes a directory and any missing parents (0777 less the umask); an
// existing directory is fine.
int MakeDirectories(const std::string& path);

// Removes a file (not a directory).
int RemoveEntry(const std::string& path);

// Applies permission bits and a modification time to an open file.
int ApplyModeAndTime(const File& file, unsigned mode, std::time_t mtime);

// The process umask, read once at the first call.  Call it from the main
// thread before starting others: reading the mask means setting it.
unsigned ProcessUmask();

// Whether a descriptor is a terminal.
bool IsTerminal(int fd);

// Shows `prompt` on `promptFd` and reads one line from the terminal `fd`
// with echo turned off (and back on afterwards, also when the read fails);
// the line end is not kept.  Echo goes off before the prompt shows and
// nothing typed ahead is discarded, so a quick typist loses nothing.  False
// at the end of the input or on an error.
bool ReadSecretLine(int fd, int promptFd, const std::string& prompt, std::string& line);

// The system's text for an error number ("No such file or directory").
std::string ErrorText(int error);

}  // namespace qv::platform
