// The system calls of the POSIX backend, each through the fault seam
// (platform/host_faults.h): a wrapper asks the table first and, when the
// call is to fail, sets errno and returns the call's failure value without
// calling the system.  Internal to platform/posix/.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <ctime>

#include "platform/host_faults.h"

namespace qv::platform {

namespace os {

using host_faults::Check;
using host_faults::Fails;

inline std::size_t Shortened(std::size_t count) { return count > 1 ? count / 2 : count; }

[[nodiscard]] inline int Open(const char* path, int flags, mode_t mode = 0) {
  return Fails(HostCall::Open) ? -1 : ::open(path, flags, mode);
}
[[nodiscard]] inline int OpenAt(int dir, const char* path, int flags, mode_t mode = 0) {
  return Fails(HostCall::Open) ? -1 : ::openat(dir, path, flags, mode);
}
[[nodiscard]] inline ssize_t Read(int fd, void* buffer, std::size_t count) {
  const host_faults::Verdict verdict = Check(HostCall::Read);
  if (verdict == host_faults::Verdict::Fail) return -1;
  return ::read(fd, buffer, verdict == host_faults::Verdict::Shorten ? Shortened(count) : count);
}
[[nodiscard]] inline ssize_t Write(int fd, const void* buffer, std::size_t count, HostCall kind = HostCall::Write) {
  const host_faults::Verdict verdict = Check(kind);
  if (verdict == host_faults::Verdict::Fail) return -1;
  return ::write(fd, buffer, verdict == host_faults::Verdict::Shorten ? Shortened(count) : count);
}
[[nodiscard]] inline int Close(int fd) {
  if (Fails(HostCall::Close)) {
    ::close(fd);  // the descriptor is gone either way, as after a real failure
    return -1;
  }
  return ::close(fd);
}
[[nodiscard]] inline int Stat(const char* path, struct stat* st) {
  return Fails(HostCall::Stat) ? -1 : ::stat(path, st);
}
[[nodiscard]] inline int LinkStat(const char* path, struct stat* st) {
  return Fails(HostCall::Stat) ? -1 : ::lstat(path, st);
}
[[nodiscard]] inline int FileStat(int fd, struct stat* st) { return Fails(HostCall::FileStat) ? -1 : ::fstat(fd, st); }
[[nodiscard]] inline DIR* OpenDirectory(const char* path) {
  return Fails(HostCall::ListDirectory) ? nullptr : ::opendir(path);
}
[[nodiscard]] inline int MakeTemporary(char* pattern) {
  return Fails(HostCall::CreateTemporary) ? -1 : ::mkstemp(pattern);
}
[[nodiscard]] inline int SetMode(int fd, mode_t mode) { return Fails(HostCall::SetMode) ? -1 : ::fchmod(fd, mode); }
[[nodiscard]] inline int SetTimes(int fd, const timespec times[2]) {
  return Fails(HostCall::SetTimes) ? -1 : ::futimens(fd, times);
}
[[nodiscard]] inline int Sync(int fd) { return Fails(HostCall::Sync) ? -1 : ::fsync(fd); }
// Starts writing a stretch of a file's data to the device without waiting
// for it (Linux); elsewhere the flush at the end does it all.
[[nodiscard]] inline int StartWriteback(int fd, off_t from, off_t count) {
  if (Fails(HostCall::Writeback)) return -1;
#ifdef __linux__
  return ::sync_file_range(fd, from, count, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)from, (void)count;
  return 0;
#endif
}
[[nodiscard]] inline int Rename(const char* from, const char* to) {
  return Fails(HostCall::Rename) ? -1 : ::rename(from, to);
}
// Both put a file at a name only where nothing is (counted as renames).
[[nodiscard]] inline int RenameNoReplace(const char* from, const char* to) {
  return Fails(HostCall::Rename) ? -1 : ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
[[nodiscard]] inline int Link(const char* from, const char* to) {
  return Fails(HostCall::Rename) ? -1 : ::link(from, to);
}
[[nodiscard]] inline int Unlink(const char* path) { return Fails(HostCall::Unlink) ? -1 : ::unlink(path); }
[[nodiscard]] inline off_t Seek(int fd, off_t offset, int whence) {
  return Fails(HostCall::Seek) ? -1 : ::lseek(fd, offset, whence);
}
[[nodiscard]] inline int MakeDirectory(const char* path, mode_t mode) {
  return Fails(HostCall::MakeDirectory) ? -1 : ::mkdir(path, mode);
}
// The next entry, or nullptr at the end (errno unchanged) or on failure
// (errno set).
[[nodiscard]] inline dirent* ReadDirectory(DIR* dir) {
  return Fails(HostCall::ReadDirectory) ? nullptr : ::readdir(dir);
}
// Not counted: a directory opened to list it has nothing to lose at close.
inline void CloseDirectory(DIR* dir) { ::closedir(dir); }
[[nodiscard]] inline bool IsTerminal(int fd) { return !Fails(HostCall::Terminal) && ::isatty(fd) == 1; }
[[nodiscard]] inline int GetTerminal(int fd, termios* settings) {
  return Fails(HostCall::Terminal) ? -1 : ::tcgetattr(fd, settings);
}
[[nodiscard]] inline int SetTerminal(int fd, const termios* settings) {
  return Fails(HostCall::Terminal) ? -1 : ::tcsetattr(fd, TCSANOW, settings);
}

}  // namespace os
}  // namespace qv::platform
