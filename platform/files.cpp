// File services on a POSIX host (see files.h for the mapping).
//
// Name lookup walks the path one component at a time: an exact lstat hit is
// taken at once, and only a miss costs a directory scan, so the common case
// of correctly cased names is as cheap as a plain open.
//
// A staged output is durable: its data are flushed (fsync) before the rename
// and its directory after it.  Its temporary file is registered with the
// termination handler (signals.h) for as long as it exists.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/host_calls.h"
#include "platform/signals.h"

namespace qv::platform {
namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string Join(const std::string& base, std::string_view component) {
  if (base.empty()) return std::string(component);
  if (base == "/") return "/" + std::string(component);
  return base + "/" + std::string(component);
}

enum class Lookup { Found, Missing, Ambiguous };

// Finds `component` in directory `base` ("" is the current directory):
// exactly, else as the one entry equal to it ignoring case.
Lookup FindEntry(const std::string& base, std::string_view component, std::string& found) {
  struct stat st {};
  const std::string exact = Join(base, component);
  if (os::LinkStat(exact.c_str(), &st) == 0) {
    found = exact;
    return Lookup::Found;
  }
  if (component == "." || component == "..") return Lookup::Missing;
  DIR* dir = os::OpenDirectory(base.empty() ? "." : base.c_str());
  if (dir == nullptr) return Lookup::Missing;
  int matches = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (EqualIgnoringCase(entry->d_name, component)) {
      ++matches;
      found = Join(base, entry->d_name);
    }
  }
  ::closedir(dir);
  if (matches == 1) return Lookup::Found;
  return matches == 0 ? Lookup::Missing : Lookup::Ambiguous;
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string HostForm(std::string_view name) {
  std::string host = Cp437ToUtf8Name(name);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  return host;
}

// Resolves every component but the last; returns the directory and the last
// component as given.
bool ResolveDirectory(std::string_view name, std::string& dir, std::string& last) {
  const std::string host = HostForm(name);
  std::vector<std::string> parts = Components(host);
  if (parts.empty()) return false;
  if (!host.empty() && host.back() == '/') return false;  // names a directory
  dir = host.front() == '/' ? "/" : "";
  last = parts.back();
  parts.pop_back();
  for (const std::string& part : parts) {
    std::string next;
    if (FindEntry(dir, part, next) != Lookup::Found) return false;
    dir = next;
  }
  return true;
}

// The directory a staged output is written in ("" or ending in "/"), open
// for flushing it after the rename and for the termination handler's
// unlinkat.  A directory that may be written and searched but not listed
// still opens for the latter.
int OpenDirectory(const std::string& dir) {
  const char* path = dir.empty() ? "." : dir.c_str();
  const int fd = os::Open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : os::Open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Flushes a file or directory to the device.  A file system that has no
// such flush (EINVAL) keeps nothing in a cache that fsync could write.
bool SyncToDisk(int fd) {
  for (;;) {
    if (os::Sync(fd) == 0) return true;
    if (errno == EINTR) continue;
    return errno == EINVAL;
  }
}

mode_t CreationMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void File::Close() {
  // Deliberately not read: the descriptor is released whatever close says,
  // and the programs never judged a file by its close (a write error shows
  // in the writes themselves).
  if (fd_ >= 0) (void)os::Close(fd_);
  fd_ = -1;
}

std::optional<std::string> ResolveExisting(std::string_view name) {
  std::string dir;
  std::string last;
  if (!ResolveDirectory(name, dir, last)) return std::nullopt;
  std::string found;
  if (FindEntry(dir, last, found) != Lookup::Found) return std::nullopt;
  return found;
}

std::optional<std::string> ResolveForCreate(std::string_view name) {
  std::string dir;
  std::string last;
  if (!ResolveDirectory(name, dir, last)) return std::nullopt;
  std::string found;
  switch (FindEntry(dir, last, found)) {
    case Lookup::Found:
      return found;
    case Lookup::Missing:
      return Join(dir, last);
    case Lookup::Ambiguous:
      break;
  }
  return std::nullopt;
}

IoStatus OpenForReading(std::string_view name, File& file) {
  file.Close();
  const std::optional<std::string> path = ResolveExisting(name);
  if (!path) return IoStatus::NotFound;
  const int fd = os::Open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? IoStatus::NotFound : IoStatus::Failed;
  File opened(fd);
  struct stat st {};
  if (os::FileStat(fd, &st) != 0) return IoStatus::Failed;
  if (S_ISDIR(st.st_mode)) return IoStatus::IsDirectory;
  file = std::move(opened);
  return IoStatus::Ok;
}

long ReadBlock(File& file, void* buffer, std::size_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = os::Read(file.Descriptor(), bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

long WriteBlock(File& file, const void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = os::Write(file.Descriptor(), bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? static_cast<long>(done) : -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

std::int64_t FileLength(const File& file) {
  struct stat st {};
  if (os::FileStat(file.Descriptor(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool SameFile(const File& a, const File& b) {
  struct stat sa {};
  struct stat sb {};
  if (os::FileStat(a.Descriptor(), &sa) != 0 || os::FileStat(b.Descriptor(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SameFile(const File& file, const std::string& hostPath) {
  struct stat sa {};
  struct stat sb {};
  if (os::FileStat(file.Descriptor(), &sa) != 0 || os::Stat(hostPath.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

IoStatus GetAttributeWord(std::string_view name, std::uint16_t& word) {
  word = 0;
  const std::optional<std::string> path = ResolveExisting(name);
  if (!path) return IoStatus::NotFound;
  struct stat st {};
  if (os::Stat(path->c_str(), &st) != 0) return IoStatus::Failed;
  if ((st.st_mode & S_IWUSR) == 0) word |= AttrReadOnly;
  if (S_ISREG(st.st_mode)) word |= AttrArchive;
  return IoStatus::Ok;
}

IoStatus GetPackedDateTime(const File& file, std::uint32_t& packed) {
  packed = 0;
  struct stat st {};
  if (!file.IsOpen() || os::FileStat(file.Descriptor(), &st) != 0) return IoStatus::Failed;
  packed = PackDateTime(st.st_mtime);
  return IoStatus::Ok;
}

IoStatus ApplyAttributeWord(const File& file, std::uint16_t word) {
  struct stat st {};
  if (os::FileStat(file.Descriptor(), &st) != 0) return IoStatus::Failed;
  mode_t mode = st.st_mode & 07777;
  if ((word & AttrReadOnly) != 0) {
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  } else {
    mode |= S_IWUSR;
  }
  return os::SetMode(file.Descriptor(), mode) == 0 ? IoStatus::Ok : IoStatus::Failed;
}

IoStatus ApplyPackedDateTime(const File& file, std::uint32_t packed) {
  const std::optional<std::time_t> when = UnpackDateTime(packed);
  if (!when) return IoStatus::Failed;
  timespec times[2] = {};
  times[0].tv_sec = *when;
  times[1].tv_sec = *when;
  return os::SetTimes(file.Descriptor(), times) == 0 ? IoStatus::Ok : IoStatus::Failed;
}

IoStatus StagedOutput::Begin(std::string_view name, const File* mustDiffer) {
  Discard();
  const std::optional<std::string> target = ResolveForCreate(name);
  if (!target) return IoStatus::Failed;
  struct stat st {};
  if (os::Stat(target->c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return IoStatus::IsDirectory;
    if (mustDiffer != nullptr && mustDiffer->IsOpen() && SameFile(*mustDiffer, *target)) return IoStatus::Failed;
  }
  return StartTemporary(*target) == 0 ? IoStatus::Ok : IoStatus::Failed;
}

int StagedOutput::BeginExact(const std::string& hostPath, const File* mustDiffer) {
  Discard();
  struct stat st {};
  if (os::Stat(hostPath.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (mustDiffer != nullptr && mustDiffer->IsOpen() && SameFile(*mustDiffer, hostPath)) return EEXIST;
  }
  return StartTemporary(hostPath);
}

// The temporary file lies in the target's own directory, so the final
// rename never crosses a file system and never moves the file elsewhere.
// From its creation on, it is known to the termination handler: no signal
// can leave it behind.
int StagedOutput::StartTemporary(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string pattern = dir + std::string(kTemporaryPrefix) + "XXXXXX";
  const TerminationSignalsHeld held;
  directory_ = OpenDirectory(dir);
  const int fd = os::MakeTemporary(pattern.data());
  if (fd < 0) {
    const int error = errno;
    CloseDirectory();
    return error;
  }
  file_ = File(fd);
  temporary_ = pattern;
  if (directory_ >= 0) removalSlot_ = ArmRemoval(directory_, pattern.c_str() + dir.size());
  // mkstemp makes the file private; without the usual mode the output would
  // silently differ from a file created in place.
  if (os::SetMode(fd, CreationMode()) != 0) {
    const int error = errno;
    Discard();
    return error;
  }
  target_ = target;
  return 0;
}

IoStatus StagedOutput::Commit() {
  if (!file_.IsOpen()) return IoStatus::Failed;
  // The data reach the disk before the name does: after a power cut the
  // target is either the older file or the complete new one.
  const bool onDisk = SyncToDisk(file_.Descriptor());
  file_.Close();
  if (!onDisk) {
    Discard();
    return IoStatus::Failed;
  }
  bool renamed = false;
  {
    const TerminationSignalsHeld held;
    renamed = os::Rename(temporary_.c_str(), target_.c_str()) == 0;
    // Deliberately not read: the rename's failure is what is reported; a
    // temporary that cannot be removed either leaves nothing more to do.
    if (!renamed) (void)os::Unlink(temporary_.c_str());
    ForgetTemporary();
  }
  // The rename itself lasts once the directory is on disk.  The new file is
  // in place either way, so a directory that cannot be flushed fails nothing.
  if (renamed && directory_ >= 0) (void)SyncToDisk(directory_);
  CloseDirectory();
  return renamed ? IoStatus::Ok : IoStatus::Failed;
}

int StagedOutput::CommitExact(bool replace) {
  if (!file_.IsOpen()) return EBADF;
  // As Commit: the data on disk first, the directory after the rename.
  const bool onDisk = SyncToDisk(file_.Descriptor());
  const int syncError = errno;
  file_.Close();
  if (!onDisk) {
    Discard();
    return syncError;
  }
  int error = 0;
  {
    const TerminationSignalsHeld held;
    if (replace) {
      if (os::Rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
    } else if (os::RenameNoReplace(temporary_.c_str(), target_.c_str()) != 0) {
      error = errno;
      // File systems without the no-replace rename: a hard link is just as
      // atomic; where links are refused too, a last look before the rename.
      if (error == EINVAL || error == ENOSYS) {
        error = os::Link(temporary_.c_str(), target_.c_str()) == 0 ? 0 : errno;
        if (error == EPERM || error == EOPNOTSUPP) {
          struct stat st {};
          error = os::LinkStat(target_.c_str(), &st) == 0 ? EEXIST : 0;
          if (error == 0 && os::Rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
        }
      }
    }
    (void)os::Unlink(temporary_.c_str());  // gone already after a rename; the spare name after a link
    ForgetTemporary();
  }
  if (error == 0 && directory_ >= 0) (void)SyncToDisk(directory_);
  CloseDirectory();
  return error;
}

void StagedOutput::Discard() {
  file_.Close();
  if (!temporary_.empty()) {
    const TerminationSignalsHeld held;
    // Deliberately not read: Discard runs on failure paths and in
    // destructors, where nothing better than trying is left.
    (void)os::Unlink(temporary_.c_str());
    ForgetTemporary();
  }
  CloseDirectory();
}

void StagedOutput::ForgetTemporary() {
  ReleaseRemoval(removalSlot_);
  removalSlot_ = -1;
  temporary_.clear();
}

void StagedOutput::CloseDirectory() {
  if (directory_ >= 0) (void)os::Close(directory_);  // a directory opened to read: nothing was written
  directory_ = -1;
}

}  // namespace qv::platform
