// File services of the host, in the terms the programs use.
//
// Names arrive as CP437 text as the programs hold them.  Each is turned into
// a host path: "\" becomes "/", the bytes go to UTF-8, and every component is
// looked up by its exact name first, otherwise as the single entry of its
// directory that matches it ignoring the case of a-z (names are not
// case-sensitive for these programs).  Several such entries and no exact one:
// the lookup fails.  A directory never opens as a file.
//
// Outputs are staged: a StagedOutput writes a temporary file in the target's
// directory and renames it over the target only when the whole file is
// there and flushed to disk, so a failed run, a signal or a power cut leaves
// no partial file and loses no older one.
//
// Attribute word: read-only (1) when the owner-write bit is clear; a regular
// file also reports archive (32).  Packed date and time: the modification
// time in local time (see datetime.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// Every status is read where it is returned; a caller that deliberately
// ignores one says why and casts it to void.
enum class [[nodiscard]] IoStatus{
    Ok,
    NotFound,     // no such entry, or several that differ only in case
    IsDirectory,  // a directory where a file was asked for
    Failed,       // any other refusal of the host
};

inline constexpr std::uint16_t AttrReadOnly = 1;
inline constexpr std::uint16_t AttrArchive = 32;

// An open host file; closed when it goes out of scope.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  void Close();

 private:
  int fd_ = -1;
};

// The host path of an existing entry, looked up as described above.
[[nodiscard]] std::optional<std::string> ResolveExisting(std::string_view name);

// The host path under which `name` is created: an existing entry that
// matches it (keeping that entry's own name), else the name as given in its
// resolved directory.  Nothing when the directory does not resolve or
// several entries match ignoring case and none exactly.
[[nodiscard]] std::optional<std::string> ResolveForCreate(std::string_view name);

// Opens an existing file for reading only (the programs' open mode 64).
IoStatus OpenForReading(std::string_view name, File& file);

// Reads up to `count` bytes; fewer only at the end of the file.  Returns the
// number read, or -1 on failure.
[[nodiscard]] long ReadBlock(File& file, void* buffer, std::size_t count);

// Writes `count` bytes; returns the number written (fewer than asked means
// the device is full), or -1 on failure.
[[nodiscard]] long WriteBlock(File& file, const void* buffer, std::size_t count);

// Length in bytes, or -1.
[[nodiscard]] std::int64_t FileLength(const File& file);

// Whether two open files, or an open file and a host path, are one file.
[[nodiscard]] bool SameFile(const File& a, const File& b);
[[nodiscard]] bool SameFile(const File& file, const std::string& hostPath);

// Attribute word of a file, by name (the file need not be open).
IoStatus GetAttributeWord(std::string_view name, std::uint16_t& word);
// Packed date and time of the last write of an open file.
IoStatus GetPackedDateTime(const File& file, std::uint32_t& packed);

// Applies an attribute word to an open file: read-only removes every write
// bit, its absence turns owner write on.  The other bits have no host form.
IoStatus ApplyAttributeWord(const File& file, std::uint16_t word);
// Sets the modification time of an open file; a value that is 0 or not a
// valid date and time is not applied.
IoStatus ApplyPackedDateTime(const File& file, std::uint32_t packed);

// The temporary files of staged outputs are named this, plus six random
// characters.
inline constexpr std::string_view kTemporaryPrefix = ".qv-partial-";

// A file written under a temporary name beside its target and put in place
// by Commit.  Destroying it uncommitted removes the temporary file, and so
// does SIGINT, SIGTERM or SIGHUP in a program (see signals.h).
class StagedOutput {
 public:
  StagedOutput() = default;
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  ~StagedOutput() { Discard(); }

  // Starts a file that will become `name`.  Fails when the name does not
  // resolve, when it denotes a directory, or when it denotes `mustDiffer`
  // (the file being read).
  IoStatus Begin(std::string_view name, const File* mustDiffer = nullptr);
  // The same for a host path taken verbatim (no CP437 conversion, no case
  // folding): 0, or the host's error number (EISDIR for a directory, EEXIST
  // when the target is `mustDiffer`).
  int BeginExact(const std::string& hostPath, const File* mustDiffer = nullptr);
  File& Output() { return file_; }
  // Flushes the file to disk, renames it over the target (replacing a file
  // there even when it is read-only, and a symbolic link itself rather than
  // its target) and flushes the directory.  A failed flush or rename removes
  // the temporary file and leaves the target as it was.
  IoStatus Commit();
  // Commit with the host's error number; without `replace` an existing
  // target is never replaced (EEXIST), even one that appeared meanwhile.
  int CommitExact(bool replace);
  // Removes the temporary file; the target stays as it was.
  void Discard();

 private:
  int StartTemporary(const std::string& target);
  void ForgetTemporary();
  void CloseDirectory();

  File file_;
  std::string target_;
  std::string temporary_;
  int directory_ = -1;    // the directory of both names, open
  int removalSlot_ = -1;  // the termination handler's slot for temporary_
};

}  // namespace qv::platform
