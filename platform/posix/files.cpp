// The file interface on a POSIX host (see files.h): thin wrappers over the
// system calls that keep the error number, retry on EINTR, never follow a
// link unless asked, and make every call through the fault seam.
//
// A staged output is durable: its data are flushed (fsync) before the rename
// and its directory after it.  So that the flush does not wait for the
// whole file, each finished stretch of 1 MiB is handed to the device as
// soon as it is written (sync_file_range starts the writing and returns);
// that is a hint, and its failure changes nothing, since the flush writes
// whatever is left.  Its temporary file is registered with the
// termination handler (signals.h) for as long as it exists.  The temporary
// file is made by mkstemp, which makes it private; it then gets the mode of
// a file created in place (0666 less the creation mask), and that mask is
// read once, before main runs, while the process has one thread: reading it
// means setting it for a moment, which no later thread may see.
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/backend.h"
#include "platform/posix/host_calls.h"
#include "platform/posix/signals.h"

namespace qv::platform {
namespace {

mode_t ReadCreationMaskAtStartUp() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Static initialisation: before main, on the one thread there is then.
const mode_t kCreationMask = ReadCreationMaskAtStartUp();

int Fd(const File& file) { return static_cast<int>(file.Handle()); }

Status Failed() { return Status::FromErrno(); }

EntryInfo FromStat(const struct stat& st) {
  EntryInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = EntryKind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = EntryKind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = EntryKind::Symlink;
  } else {
    info.kind = EntryKind::Other;
  }
  info.size = static_cast<std::int64_t>(st.st_size);
  info.mtime = st.st_mtime;
  info.permissions.bits = static_cast<unsigned>(st.st_mode & 07777);
  if ((st.st_mode & S_IWUSR) == 0) info.attributes |= AttrReadOnly;
  if (S_ISREG(st.st_mode)) info.attributes |= AttrArchive;
  return info;
}

// The directory a staged output is written in ("" or ending in "/"), open
// for flushing it after the rename and for the termination handler's
// unlinkat.  A directory that may be written and searched but not listed
// still opens for the latter.
int OpenDirectoryOf(const std::string& dir) {
  const char* path = dir.empty() ? "." : dir.c_str();
  const int fd = os::Open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : os::Open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The stretch of a staged output handed to the device at once: large
// enough for the device to write it in big pieces, small enough that the
// flush at the end has little left.
constexpr std::int64_t kWritebackStretch = 1 << 20;

// Flushes a file or directory to the device.  A file system that has no
// such flush (EINVAL) keeps nothing in a cache that fsync could write.
Status SyncToDisk(int fd) {
  for (;;) {
    if (os::Sync(fd) == 0) return Status::Ok();
    if (errno == EINTR) continue;
    return errno == EINVAL ? Status::Ok() : Failed();
  }
}

// Puts `from` at `to` only where nothing is.  File systems without the
// no-replace rename: a hard link is just as atomic; where links are refused
// too, a last look before the rename.
Status RenameWithoutReplacing(const char* from, const char* to) {
  if (os::RenameNoReplace(from, to) == 0) return Status::Ok();
  if (errno != EINVAL && errno != ENOSYS) return Failed();
  if (os::Link(from, to) == 0) {
    (void)os::Unlink(from);  // the spare name; the file is in place
    return Status::Ok();
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return Failed();
  struct stat st {};
  if (os::LinkStat(to, &st) == 0) return Status::Error(EEXIST);
  return os::Rename(from, to) == 0 ? Status::Ok() : Failed();
}

}  // namespace

std::string ErrorText(int error) {
  char buffer[256] = {};
  // The GNU form returns the text (which need not be in buffer).
  return ::strerror_r(error, buffer, sizeof buffer);
}

// ----- File --------------------------------------------------------------------

File File::StandardInput() { return Borrow(STDIN_FILENO); }
File File::StandardOutput() { return Borrow(STDOUT_FILENO); }
File File::StandardError() { return Borrow(STDERR_FILENO); }

Status backend::CloseNative(NativeHandle handle) {
  return os::Close(static_cast<int>(handle)) == 0 ? Status::Ok() : Failed();
}

Status backend::FlushToDisk(const File& file) { return SyncToDisk(Fd(file)); }

// ----- entries -------------------------------------------------------------------

Status Inspect(const std::string& path, Links links, EntryInfo& info) {
  struct stat st {};
  const int rc = links == Links::Follow ? os::Stat(path.c_str(), &st) : os::LinkStat(path.c_str(), &st);
  if (rc != 0) {
    const Status status = Failed();
    info = EntryInfo{};
    return status;
  }
  info = FromStat(st);
  return Status::Ok();
}

Status Inspect(const File& file, EntryInfo& info) {
  struct stat st {};
  if (os::FileStat(Fd(file), &st) != 0) {
    const Status status = Failed();
    info = EntryInfo{};
    return status;
  }
  info = FromStat(st);
  return Status::Ok();
}

bool SameFile(const File& a, const File& b) {
  struct stat sa {};
  struct stat sb {};
  if (os::FileStat(Fd(a), &sa) != 0 || os::FileStat(Fd(b), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SameFile(const File& file, const std::string& path) {
  struct stat sa {};
  struct stat sb {};
  if (os::FileStat(Fd(file), &sa) != 0 || os::Stat(path.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SameEntry(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (os::Stat(a.c_str(), &sa) != 0 || os::Stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ----- reading and writing -------------------------------------------------------

Status OpenForReading(const std::string& path, File& file) {
  (void)file.Close();
  int fd = -1;
  do {
    fd = os::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failed();
  File opened = File::Adopt(fd);
  struct stat st {};
  if (os::FileStat(fd, &st) != 0) return Failed();
  if (S_ISDIR(st.st_mode)) return Status::Error(EISDIR);
  file = std::move(opened);
  return Status::Ok();
}

Status Read(File& file, void* buffer, std::size_t capacity, std::size_t& got) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  got = 0;
  while (got < capacity) {
    const ssize_t n = os::Read(Fd(file), bytes + got, capacity - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

Status WriteAll(File& file, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = os::Write(Fd(file), bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed();
    if (n == 0) return Status::Error(ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  File::Writeback& writeback = file.writeback_;
  if (writeback.wanted) {
    writeback.written += static_cast<std::int64_t>(size);
    if (writeback.written - writeback.started >= kWritebackStretch) {
      // Deliberately not read: a hint; the flush before the rename writes what it did not.
      (void)os::StartWriteback(Fd(file), writeback.started, writeback.written - writeback.started);
      writeback.started = writeback.written;
    }
  }
  return Status::Ok();
}

Status Rewind(File& file) { return os::Seek(Fd(file), 0, SEEK_SET) == 0 ? Status::Ok() : Failed(); }

// ----- directories and names -----------------------------------------------------

Status ListDirectory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = os::OpenDirectory(path.c_str());
  if (dir == nullptr) return Failed();
  Status status;
  for (;;) {
    errno = 0;
    const dirent* entry = os::ReadDirectory(dir);
    if (entry == nullptr) {
      if (errno != 0) status = Failed();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  os::CloseDirectory(dir);
  std::sort(names.begin(), names.end());
  return status;
}

Status MakeDirectories(const std::string& path) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && os::MakeDirectory(prefix.c_str(), 0777) != 0 && errno != EEXIST) return Failed();
    if (end == std::string::npos) break;
  }
  struct stat st {};
  if (os::Stat(path.c_str(), &st) != 0) return Failed();
  return S_ISDIR(st.st_mode) ? Status::Ok() : Status::Error(ENOTDIR);
}

Status RemoveFile(const std::string& path) { return os::Unlink(path.c_str()) == 0 ? Status::Ok() : Failed(); }

// ----- what a restored file carries ----------------------------------------------

Status ApplyAttributes(const File& file, std::uint16_t word) {
  struct stat st {};
  if (os::FileStat(Fd(file), &st) != 0) return Failed();
  mode_t mode = st.st_mode & 07777;
  if ((word & AttrReadOnly) != 0) {
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  } else {
    mode |= S_IWUSR;
  }
  return os::SetMode(Fd(file), mode) == 0 ? Status::Ok() : Failed();
}

Status ApplyPermissions(const File& file, Permissions permissions) {
  return os::SetMode(Fd(file), static_cast<mode_t>(permissions.bits & 07777)) == 0 ? Status::Ok() : Failed();
}

Status ApplyModificationTime(const File& file, std::time_t when) {
  timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays as it is
  times[1].tv_sec = when;
  return os::SetTimes(Fd(file), times) == 0 ? Status::Ok() : Failed();
}

// ----- staged outputs ------------------------------------------------------------

// The temporary file lies in the target's own directory (or, while that
// is still to be made, in its deepest folder that exists, on the file
// system the rest will be made on), so the final rename never crosses a
// file system.  From its creation on, it is known to the termination
// handler: no signal can leave it behind.
Status StagedOutput::Begin(const std::string& path, const File* mustDiffer, Folders folders) {
  Discard();
  struct stat st {};
  if (os::Stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::Error(EISDIR);
    if (mustDiffer != nullptr && mustDiffer->IsOpen() && SameFile(*mustDiffer, path)) return Status::Error(EEXIST);
  }
  const std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  if (folders == Folders::MadeOnCommit) {
    while (!dir.empty() && dir != "/" && os::Stat(dir.c_str(), &st) != 0) {
      const std::size_t up = dir.rfind('/', dir.size() - 2);
      dir = up == std::string::npos ? std::string() : dir.substr(0, up + 1);
    }
  }
  std::string pattern = dir + kTemporaryPrefix + "XXXXXX";
  const TerminationSignalsHeld held;
  const int directory = OpenDirectoryOf(dir);
  const int fd = os::MakeTemporary(pattern.data());
  if (fd < 0) {
    const Status status = Failed();
    if (directory >= 0) (void)os::Close(directory);
    return status;
  }
  file_ = File::Adopt(fd);
  file_.WriteBackAsWritten();
  directory_ = directory;
  temporary_ = pattern;
  finished_ = false;
  stagedAbove_ = slash != std::string::npos && dir.size() != slash + 1;
  if (directory >= 0) removalSlot_ = ArmRemoval(directory, pattern.c_str() + dir.size());
  // mkstemp makes the file private; without the usual mode the output would
  // silently differ from a file created in place.
  if (os::SetMode(fd, static_cast<mode_t>(0666 & ~kCreationMask)) != 0) {
    const Status status = Failed();
    Discard();
    return status;
  }
  target_ = path;
  return Status::Ok();
}

Status StagedOutput::Commit(Existing existing) {
  if (const Status finished = Finish(); !finished.ok()) return finished;
  const std::size_t slash = target_.rfind('/');
  const std::string targetDir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  if (stagedAbove_) {
    if (const Status made = MakeDirectories(targetDir.substr(0, targetDir.size() - 1)); !made.ok()) {
      Discard();
      return made;
    }
  }
  Status placed;
  {
    const TerminationSignalsHeld held;
    if (existing == Existing::Replace) {
      placed = os::Rename(temporary_.c_str(), target_.c_str()) == 0 ? Status::Ok() : Failed();
    } else {
      placed = RenameWithoutReplacing(temporary_.c_str(), target_.c_str());
    }
    // The failure is what is reported; a temporary that cannot be removed
    // leaves nothing more to do.
    if (!placed.ok()) (void)os::Unlink(temporary_.c_str());
    ReleaseRemoval(removalSlot_);
    removalSlot_ = -1;
    temporary_.clear();
  }
  // The rename itself lasts once the directories are on disk.  The new file
  // is in place either way, so a directory that cannot be flushed fails
  // nothing.
  if (placed.ok() && stagedAbove_) {
    const int targetDirectory = OpenDirectoryOf(targetDir);
    if (targetDirectory >= 0) {
      (void)SyncToDisk(targetDirectory);
      (void)os::Close(targetDirectory);
    }
  }
  if (placed.ok() && directory_ != kNoHandle) (void)SyncToDisk(static_cast<int>(directory_));
  Discard();
  return placed;
}

void StagedOutput::Discard() {
  (void)file_.Close();
  finished_ = false;
  stagedAbove_ = false;
  if (!temporary_.empty()) {
    const TerminationSignalsHeld held;
    // Discard runs on failure paths and in destructors, where nothing
    // better than trying is left.
    (void)os::Unlink(temporary_.c_str());
    ReleaseRemoval(removalSlot_);
    removalSlot_ = -1;
    temporary_.clear();
  }
  // A directory opened to read: nothing was written through it.
  if (directory_ != kNoHandle) (void)os::Close(static_cast<int>(directory_));
  directory_ = kNoHandle;
}

}  // namespace qv::platform
