// The fault seam: a table that makes chosen host calls of platform/ fail,
// so that every failure path of the programs can be reached on demand, on
// any file system, as any user.
//
// Every system call platform/ makes on files, directories, the terminal and
// the console goes through a wrapper of its backend (platform/posix/
// host_calls.h on POSIX) that first asks this table whether the call is to
// fail; when it is, the wrapper sets the error and returns the call's
// failure value without calling the system.  Tests arm a fault ("the 2nd
// Write fails with ENOSPC") and run the programs' code in-process.  Only
// the process set-up (signal dispositions, the standard descriptors, the
// file creation mask read at start-up) and the termination handler, which
// must stay async-signal-safe, call the system directly.
//
// Unarmed, the seam costs one relaxed load of one flag and a branch that is
// never taken, per call; the calls are block-level (a read or write moves up
// to 64 KiB), never per byte.  The table is process-wide and meant for
// single-threaded tests; arming it while other threads do file work counts
// their calls too.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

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
  Writeback,        // sync_file_range: a hint to start writing data back
  Rename,           // rename, and the no-replace forms (renameat2, link)
  Unlink,           // unlink
  Seek,             // lseek
  MakeDirectory,    // mkdir
  ReadDirectory,    // readdir (one entry)
  Terminal,         // isatty, tcgetattr, tcsetattr
};
inline constexpr std::size_t HostCallKinds = static_cast<std::size_t>(HostCall::Terminal) + 1;

// The kind's name as written above ("Open", "CreateTemporary").
const char* HostCallName(HostCall call);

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

// What a backend's wrapper asks before its system call: Proceed, or the
// verdict of an armed table (errno set for Fail).  Unarmed, one relaxed
// load and a branch that is not taken.
inline Verdict Check(HostCall call) {
  if (!active.load(std::memory_order_relaxed)) [[likely]] {
    return Verdict::Proceed;
  }
  return Decide(call);
}
inline bool Fails(HostCall call) { return Check(call) == Verdict::Fail; }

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

}  // namespace qv::platform
