// The console-control side of staged outputs on Windows (internal to
// platform/windows/; the public part is platform/process.h).
//
// Ctrl-C, Ctrl-Break and closing the console window reach the process as a
// call of its control handler on a thread of their own, while the other
// threads go on.  The handler removes every staged temporary file still
// registered here and ends the process with the status Windows gives a
// program ended by Ctrl-C (STATUS_CONTROL_C_EXIT).  A staged output
// registers its temporary file when it creates it and drops it once the
// file is renamed into place or removed, both inside a TerminationHeld
// section; the handler takes the same lock and keeps it until the process
// is gone, so it never misses a file that exists nor removes one that has
// become its target, and no section begins after it.
#pragma once

#include <string>

namespace qv::platform {

// A temporary file (full wide path) that the handler removes.  Returns the
// registration, or -1 when none is free (the file is then only removed by
// its owner).  Call inside a TerminationHeld section.
int ArmRemoval(const std::wstring& path);
// The file was renamed or removed: the handler must leave that name alone.
void ReleaseRemoval(int slot);

// Removes a staged temporary file, one given the read-only attribute too.
bool RemoveStaged(const std::wstring& path);

// Keeps the control handler from running its removals while it lives.
class TerminationHeld {
 public:
  TerminationHeld();
  ~TerminationHeld();
  TerminationHeld(const TerminationHeld&) = delete;
  TerminationHeld& operator=(const TerminationHeld&) = delete;
};

}  // namespace qv::platform
