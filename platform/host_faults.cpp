// The fault table behind the host-call seam (see host_faults.h).
//
// One row per kind of call: how many calls were seen, which of them fail and
// with what.  Only Decide touches the rows, and only while the table is
// active, so unarmed programs never come here.
#include "platform/host_faults.h"

#include <array>

namespace qv::platform {
namespace host_faults {
namespace {

struct Row {
  int calls = 0;     // seen since counting started
  int injected = 0;  // made to fail or shortened
  int failFrom = 0;  // first failing call (1-based); 0: none
  int failTo = 0;    // last failing call; 0 with failFrom set: no end
  int error = 0;
};

std::array<Row, HostCallKinds> table{};

Row& RowOf(HostCall call) { return table[static_cast<std::size_t>(call)]; }

constexpr const char* kNames[] = {
    "Open",     "Read",     "Write", "ConsoleWrite", "Close",  "Stat",   "FileStat", "ListDirectory", "CreateTemporary",
    "SetMode",  "SetTimes", "Sync",  "Writeback",    "Rename", "Unlink", "Seek",     "MakeDirectory", "ReadDirectory",
    "Terminal",
};
static_assert(std::size(kNames) == HostCallKinds, "one name per kind of call");

}  // namespace

std::atomic<bool> active{false};

void Arm(const HostFault& fault) {
  Row& row = RowOf(fault.call);
  row.failFrom = fault.nth < 1 ? 1 : fault.nth;
  row.failTo = fault.times <= 0 ? 0 : row.failFrom + fault.times - 1;
  row.error = fault.error;
  active.store(true, std::memory_order_relaxed);
}

void Watch() { active.store(true, std::memory_order_relaxed); }

void Reset() {
  active.store(false, std::memory_order_relaxed);
  table = {};
}

int Calls(HostCall call) { return RowOf(call).calls; }

int Injected(HostCall call) { return RowOf(call).injected; }

Verdict Decide(HostCall call) {
  Row& row = RowOf(call);
  const int n = ++row.calls;
  if (row.failFrom == 0 || n < row.failFrom || (row.failTo != 0 && n > row.failTo)) return Verdict::Proceed;
  ++row.injected;
  if (row.error == ShortTransfer &&
      (call == HostCall::Read || call == HostCall::Write || call == HostCall::ConsoleWrite)) {
    return Verdict::Shorten;
  }
  errno = row.error == ShortTransfer ? EIO : row.error;
  return Verdict::Fail;
}

}  // namespace host_faults

const char* HostCallName(HostCall call) { return host_faults::kNames[static_cast<std::size_t>(call)]; }

}  // namespace qv::platform
