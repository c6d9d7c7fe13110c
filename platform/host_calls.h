// The operating-system calls of the platform layer, and the seam that lets
// a test make any of them fail.
//
// Every call platform/ makes on files (and the console's write) goes
// through one of the wrappers in `os` below.  Each wrapper first asks
// FaultInjected whether this call is to fail; when it is, the wrapper sets
// errno and returns the call's failure value without calling the system.
// Tests arm a fault in the table of HostFaults ("the 2nd Write fails with
// ENOSPC") and run the programs' code in-process; every failure path a
// program has can so be reached on demand, on any file system, as any user.
//
// Unarmed, the seam costs one relaxed load of one flag and a branch that is
// never taken, per call; the calls are block-level (a read or write moves up
// to 10240 bytes), never per byte.  The table is process-wide and meant for
// single-threaded tests; arming it while other threads do file work counts
// their calls too.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace qv::platform {

// The kinds of host call, one row of the fault table each.
enum class HostCall : std::uint8_t {
  Open,             // open, openat
  Read,             // read
  Write,            // write to a file
  ConsoleWrite,     // write of console text to standard output
  Close,            // close
  Stat,             // stat, lstat (by path)
  FileStat,         // fstat (by descriptor)
  ListDirectory,    // opendir
  CreateTemporary,  // mkstemp
  SetMode,          // fchmod
  SetTimes,         // futimens
  Sync,             // fsync
  Rename,           // rename
  Unlink,           // unlink
};
inline constexpr std::size_t HostCallKinds = static_cast<std::size_t>(HostCall::Unlink) + 1;

// A planned failure: the `nth` call of kind `call` (counted from 1 since the
// fault was armed) and the `times - 1` calls after it fail with `error`
// (`times` 0: every call from the nth on).  ShortTransfer as the error makes
// a Read or Write move only half of what it was asked for (at least one
// byte) instead of failing.
struct HostFault {
  HostCall call = HostCall::Open;
  int nth = 1;
  int error = EIO;
  int times = 1;
};
inline constexpr int ShortTransfer = 0;

// The fault table.  Arm and Watch start counting; Reset stops it and makes
// the seam free again.
namespace host_faults {

// Arms `fault` (replacing an earlier one of the same kind) and counts calls.
void Arm(const HostFault& fault);
// Counts calls of every kind without failing any (to learn how many calls
// of a kind a run makes).
void Watch();
// Clears every fault and count.
void Reset();
// Calls of `call` seen since counting started.
int Calls(HostCall call);
// Calls of `call` that an armed fault made fail (or shortened).
int Injected(HostCall call);

// What the wrappers do with a call; internal to the seam.
enum class Verdict : std::uint8_t { Proceed, Fail, Shorten };
extern std::atomic<bool> active;
Verdict Decide(HostCall call);

}  // namespace host_faults

// An RAII arming for a test: arms the faults given and resets the table when
// it goes out of scope.
class ScopedHostFaults {
 public:
  ScopedHostFaults() { host_faults::Watch(); }
  explicit ScopedHostFaults(const HostFault& fault) { host_faults::Arm(fault); }
  ScopedHostFaults(const ScopedHostFaults&) = delete;
  ScopedHostFaults& operator=(const ScopedHostFaults&) = delete;
  ~ScopedHostFaults() { host_faults::Reset(); }
};

namespace os {

// Proceed, or the verdict of an armed table (errno set for Fail).
inline host_faults::Verdict Check(HostCall call) {
  if (!host_faults::active.load(std::memory_order_relaxed)) [[likely]] {
    return host_faults::Verdict::Proceed;
  }
  return host_faults::Decide(call);
}
inline bool Fails(HostCall call) { return Check(call) == host_faults::Verdict::Fail; }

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

}  // namespace os
}  // namespace qv::platform
