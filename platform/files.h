// The host's files, one interface for every program and every backend.
//
// Paths are the host's own, as UTF-8 bytes, taken verbatim (no case
// folding, no conversion); "/" separates components on every host (a
// backend whose host also takes "\" accepts both).  The DOS programs' name
// rules (CP437 names, case ignored, "\" as a separator) are a layer above
// this one (dos_names.h).  Every call reports a Status (status.h): success
// or the host's error number, so a message can give the system's reason.
//
// Outputs are staged: a StagedOutput writes a temporary file in the
// target's directory and puts it in place only when the whole file is there
// and on disk, so a failed run, a signal or a power cut leaves no partial
// file and loses no older one.
//
// Windows gives some names to devices in every folder (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, with any extension, in any case): its backend
// refuses a path whose last component is one with ENXIO, whose text says
// so, where a file would be read, staged or removed, and Inspect finds no
// entry there; a path in the \\?\ form is taken verbatim.  Elsewhere they
// are ordinary names.
//
// Nothing here keeps state that changes: every call is safe from any
// number of threads at once.  The process's file creation mask is read
// once, when the process starts, never later (reading it means setting it
// on some hosts, which would race with other threads creating files).
//
// What is the same on every host is in platform/files.cpp; the rest is the
// backend's, in platform/posix/ and platform/windows/ beside it.  Nothing POSIX-only appears here: a file is an
// opaque handle, permissions are an opaque value that a backend reads from
// a file and gives to another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/status.h"

namespace qv::platform {

// A descriptor on POSIX, a HANDLE on Windows; -1 when there is none.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// An open host file.  An owned file is closed when it goes out of scope; a
// borrowed one (the standard streams, a descriptor a test made) is not.
class File {
 public:
  File() = default;
  // Takes ownership of an open handle (the backend's and tests' road in).
  static File Adopt(NativeHandle handle) { return File(handle, true); }
  // Uses a handle that someone else closes.
  static File Borrow(NativeHandle handle) { return File(handle, false); }
  // The process's standard streams, borrowed.
  static File StandardInput();
  static File StandardOutput();
  static File StandardError();

  File(File&& other) noexcept : handle_(other.handle_), owned_(other.owned_), writeback_(other.writeback_) {
    other.handle_ = kNoHandle;
  }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { (void)Close(); }

  bool IsOpen() const { return handle_ != kNoHandle; }
  NativeHandle Handle() const { return handle_; }
  // Releases the file (an owned one is closed).  The file is gone whatever
  // the status says; a program judges a file by its writes and its commit,
  // so most callers may ignore the status.
  Status Close();
  // For a file that is written front to back and flushed to the device
  // once complete (a staged output): WriteAll hands each finished stretch
  // to the device while the rest is still written, where the host can, so
  // that the flush has little left to wait for.
  void WriteBackAsWritten() {
    writeback_ = {};
    writeback_.wanted = true;
  }

 private:
  friend Status WriteAll(File& file, const void* data, std::size_t size);
  // What WriteAll has written, and how much of it went to the device early.
  struct Writeback {
    bool wanted = false;
    std::int64_t written = 0;
    std::int64_t started = 0;
  };

  File(NativeHandle handle, bool owned) : handle_(handle), owned_(owned) {}
  NativeHandle handle_ = kNoHandle;
  bool owned_ = false;
  Writeback writeback_;
};

// ----- what an entry is ------------------------------------------------------

enum class EntryKind : std::uint8_t { Missing, Regular, Directory, Symlink, Other };
// Whether a symbolic link at the end of a path is followed or looked at.
enum class Links : std::uint8_t { Follow, Keep };

// A file's permissions in the host's own terms (mode bits on POSIX, the
// attributes on Windows): read from one file, given to another.
struct Permissions {
  unsigned bits = 0;
};

// The DOS attribute word as far as the host keeps it.
inline constexpr std::uint16_t AttrReadOnly = 1;
inline constexpr std::uint16_t AttrArchive = 32;

struct EntryInfo {
  EntryKind kind = EntryKind::Missing;
  std::int64_t size = 0;  // regular files
  std::time_t mtime = 0;  // last modification
  Permissions permissions;
  // Read-only (POSIX: no owner write) and archive (a regular file); a host
  // that keeps hidden and system (Windows) reports them too.
  std::uint16_t attributes = 0;
};

// What `path` is.  A missing entry is Status ENOENT with kind Missing.
Status Inspect(const std::string& path, Links links, EntryInfo& info);
// The same for an open file.
Status Inspect(const File& file, EntryInfo& info);

// Whether two open files, or an open file and a path, are one file (false
// when either cannot be inspected).
bool SameFile(const File& a, const File& b);
bool SameFile(const File& file, const std::string& path);
// Whether two paths name one existing file or directory (links followed).
bool SameEntry(const std::string& a, const std::string& b);

// ----- reading and writing ---------------------------------------------------

// Opens an existing file for reading (a directory: EISDIR).
Status OpenForReading(const std::string& path, File& file);

// Reads up to `capacity` bytes into `buffer`; `got` is fewer only at the end
// of the file (0 there).  Interrupted and short reads are retried.
Status Read(File& file, void* buffer, std::size_t capacity, std::size_t& got);
// Writes all `size` bytes; a device that takes no more is ENOSPC.
Status WriteAll(File& file, const void* data, std::size_t size);
// Moves back to the first byte.
Status Rewind(File& file);

// ----- directories and names ---------------------------------------------------

// The names in a directory, "." and ".." left out, sorted bytewise.
Status ListDirectory(const std::string& path, std::vector<std::string>& names);
// Makes a directory and any missing parents (0777 less the creation mask
// on POSIX); an existing directory is fine.
Status MakeDirectories(const std::string& path);
// Removes a file (not a directory).
Status RemoveFile(const std::string& path);

// ----- what a restored file carries --------------------------------------------

// Applies a DOS attribute word: read-only takes every write permission away,
// its absence gives the owner write; a host that keeps hidden, system and
// archive (Windows) sets those too.
Status ApplyAttributes(const File& file, std::uint16_t word);
// Gives a file the permissions read from another.
Status ApplyPermissions(const File& file, Permissions permissions);
// Sets the modification time (the access time stays as it is).
Status ApplyModificationTime(const File& file, std::time_t when);

// ----- staged outputs ----------------------------------------------------------

// Whether a commit may replace a file already at the target.
enum class Existing : std::uint8_t { Replace, Keep };
// Whether the target's folders must exist when a staged output begins, or
// are made by its commit (so that a failed output leaves no empty folder).
enum class Folders : std::uint8_t { MustExist, MadeOnCommit };

// The temporary files of staged outputs are named this, plus a few random
// characters.
inline constexpr const char* kTemporaryPrefix = ".qv-partial-";

// A file written under a temporary name beside its target and put in place
// by Commit.  Destroying it uncommitted removes the temporary file, and so
// does SIGINT, SIGTERM or SIGHUP (Ctrl-C on Windows) in a program (see
// process.h).  The temporary file gets the mode of a file created in place.
class StagedOutput {
 public:
  StagedOutput() = default;
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  ~StagedOutput() { Discard(); }

  // Starts a file that will become `path`.  EISDIR when the path is a
  // directory, EEXIST when it is `mustDiffer` (the file being read).  With
  // Folders::MadeOnCommit the target's folders may be missing: the file is
  // staged in the deepest of them that exists (the folders made below it
  // are on its file system) and Commit makes the rest.
  Status Begin(const std::string& path, const File* mustDiffer = nullptr, Folders folders = Folders::MustExist);
  File& Output() { return file_; }
  // Flushes the file to disk and closes it, so that Commit has only the
  // rename left (a thread can finish a file that another commits).
  Status Finish();
  // Flushes the file to disk, puts it at the target and flushes the
  // directory.  With Existing::Replace a file there is replaced (even a
  // read-only one, and a symbolic link itself rather than its target); with
  // Existing::Keep a file there is never replaced, even one that appeared
  // meanwhile (EEXIST).  A failure removes the temporary file and leaves the
  // target as it was.
  Status Commit(Existing existing);
  // Removes the temporary file; the target stays as it was.
  void Discard();

 private:
  File file_;
  std::string target_;
  std::string temporary_;
  NativeHandle directory_ = kNoHandle;  // the directory of the temporary file, open
  bool finished_ = false;               // flushed and closed by Finish
  bool stagedAbove_ = false;            // in a folder above the target's, which Commit makes
  int removalSlot_ = -1;                // the termination handler's slot for temporary_
};

}  // namespace qv::platform
