// The termination handler's side of staged outputs on POSIX (internal to
// platform/posix/; the public part is platform/process.h).
//
// The handler may run at any instruction, so it only calls functions that
// are async-signal-safe: unlinkat of names prepared beforehand in static
// slots, sigaction and raise.  A staged output arms a slot when it creates
// its temporary file and releases it once the file is renamed into place or
// removed; both steps run with the three signals held back, so the handler
// never sees a half-filled slot nor misses a file that exists.  In a
// process with several threads the handler may run on a thread other than
// the one in such a step: it then waits for the step to end, and no new
// step begins once it has started.
#pragma once

#include <signal.h>

#include "platform/process.h"

namespace qv::platform {

// A temporary file that the termination handler removes: `name` (at most
// RemovalNameRoom - 1 bytes, no "/") inside the open directory `directory`.
// Returns the slot, or -1 when every slot is taken or the name is too long
// (the file is then only removed by its owner).  Call with the termination
// signals held (TerminationSignalsHeld).
inline constexpr int RemovalNameRoom = 32;
int ArmRemoval(int directory, const char* name);
// The file was renamed or removed: the handler must leave that name alone.
void ReleaseRemoval(int slot);

// Holds SIGINT, SIGTERM and SIGHUP back in this thread while it lives; one
// that arrives meanwhile is handled as soon as it goes.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace qv::platform
