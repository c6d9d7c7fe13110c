// Host files under their own names (see native_files.h): thin wrappers over
// POSIX calls that keep the error number, retry on EINTR and never follow a
// link unless asked.  File calls go through the fault seam (host_calls.h)
// like every other call of this layer.
#include "platform/native_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host_calls.h"

namespace qv::platform {
namespace {

// Maps a stat result to the layer's own entry type. The Symlink branch is reached only with data
// from lstat, since stat and fstat describe what a link leads to.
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
  // Drops the file type bits and keeps the permissions with set-user-ID, set-group-ID and sticky:
  // 0100644 becomes 0644.
  info.mode = static_cast<unsigned>(st.st_mode & 07777);
  return info;
}

EntryInfo Failure(int error) {
  EntryInfo info;
  info.error = error;
  return info;
}

}  // namespace

// A dangling link fails with ENOENT when links are followed, but is reported as a Symlink when
// they are not.
EntryInfo InspectEntry(const std::string& path, bool followLinks) {
  struct stat st {};
  const int rc = followLinks ? os::Stat(path.c_str(), &st) : os::LinkStat(path.c_str(), &st);
  return rc == 0 ? FromStat(st) : Failure(errno);
}

EntryInfo InspectOpen(const File& file) {
  struct stat st {};
  return os::FileStat(file.Descriptor(), &st) == 0 ? FromStat(st) : Failure(errno);
}

// Returns 0 or an errno value. `file` is closed first and assigned only after both checks pass, so
// a failed call never leaves the earlier file open in it.
int OpenExisting(const std::string& path, File& file) {
  file.Close();
  int fd = -1;
  do {
    // O_NOCTTY keeps a terminal opened by name from becoming the controlling terminal; O_CLOEXEC
    // keeps the descriptor out of programs started by exec.
    fd = os::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  File opened(fd);
  struct stat st {};
  if (os::FileStat(fd, &st) != 0) return errno;
  // open with O_RDONLY succeeds on a directory, so the refusal has to come from the type.
  if (S_ISDIR(st.st_mode)) return EISDIR;
  file = std::move(opened);
  return 0;
}

// Loops until the buffer is full or read returns 0, so a count below `capacity` means end of file.
// An error after some bytes still gives -1, and their count is lost.
std::ptrdiff_t ReadSome(int fd, void* buffer, std::size_t capacity, int* error) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < capacity) {
    const ssize_t n = os::Read(fd, bytes + done, capacity - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(done);
}

int Rewind(File& file) { return ::lseek(file.Descriptor(), 0, SEEK_SET) == 0 ? 0 : errno; }

int WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = os::Write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // No progress with bytes left counts as a full device; otherwise the loop could spin forever.
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int ListDirectory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = os::OpenDirectory(path.c_str());
  if (dir == nullptr) return errno;
  // readdir returns null both at the end and on error, and only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  // Saved before closedir, which may change errno. After a read error the names gathered so far
  // stay in `names`, sorted.
  const int error = errno;
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return error;
}

int MakeDirectories(const std::string& path) {
  // The search starts at index 1 so that a leading "/" gives no empty prefix: "/a/b" makes "/a",
  // then, with `end` at npos, "/a/b" itself.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    if (end == std::string::npos) break;
  }
  struct stat st {};
  if (os::Stat(path.c_str(), &st) != 0) return errno;
  // mkdir reports EEXIST for a plain file too, so the final type check decides.
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int RemoveEntry(const std::string& path) { return os::Unlink(path.c_str()) == 0 ? 0 : errno; }

// The time is set even when the mode could not be, and the first error is the one returned.
int ApplyModeAndTime(const File& file, unsigned mode, std::time_t mtime) {
  int error = 0;
  if (os::SetMode(file.Descriptor(), static_cast<mode_t>(mode)) != 0) error = errno;
  timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays as it is
  times[1].tv_sec = mtime;
  if (os::SetTimes(file.Descriptor(), times) != 0 && error == 0) error = errno;
  return error;
}

unsigned ProcessUmask() {
  // umask can be read only by setting it, so the mask is briefly 0 here. The static confines that
  // to the first call; later changes to the mask are not seen.
  static const unsigned mask = [] {
    const mode_t current = ::umask(0);
    ::umask(current);
    return static_cast<unsigned>(current);
  }();
  return mask;
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

// Returns false only when input ends or fails before the first byte; an empty line gives true with
// `line` empty.
bool ReadSecretLine(int fd, int promptFd, const std::string& prompt, std::string& line) {
  line.clear();
  termios saved{};
  const bool isTerminal = ::tcgetattr(fd, &saved) == 0;
  if (isTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // With ECHO off, ECHONL still echoes the newline, so the cursor leaves the prompt's line.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSANOW, &quiet);
  }
  (void)WriteAll(promptFd, prompt.data(), prompt.size());
  bool gotLine = false;
  for (;;) {
    char c = 0;
    // One byte at a time, so that nothing after the newline is taken from `fd`.
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    gotLine = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (isTerminal) ::tcsetattr(fd, TCSANOW, &saved);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return gotLine;
}

std::string ErrorText(int error) {
  char buffer[256] = {};
  // The GNU form returns the text (which need not be in buffer).
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace qv::platform
