// The counters through which the threads of the parallel pack tell one
// another how far they have come, and the waits on them.
//
// Every counter is a stream position that only grows, written by one thread
// with a release store and read by the others with an acquire load before
// they touch a ring slot, so a position read is a promise about every slot
// below it (parallel/bounds.h says which).  A side that cannot go on waits
// for a change of a pulse: it spins a little, since the other side usually
// publishes within microseconds, and then blocks in std::atomic::wait, so
// lanes beyond the free cores do not burn them.  Each group of counters
// sits on a cache line of its own: the lanes publish often, and a line
// shared with another lane's counter would bounce between their cores.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "engine/lane_finder.h"

namespace qv::parallel {

using Position = std::int64_t;

// The end of input while it is not known.
inline constexpr Position UnknownEnd = INT64_MAX;

// Checks of a pulse before a waiting side blocks.
inline constexpr int SpinsBeforeBlocking = 128;

// A counter that changes whenever its owner published something, for the
// sides that wait for that.  Raising it wakes the blocked waiters, and
// costs no system call when nobody is blocked, which is nearly always:
// a waiter counts itself in before it looks at the pulse a last time, and a
// raiser looks for waiters after it changed the pulse, both in one total
// order (seq_cst), so either the raiser sees the waiter or the waiter sees
// the change.
class Pulse {
 public:
  std::uint32_t Seen() const { return value_.load(std::memory_order_acquire); }

  void Raise() {
    value_.fetch_add(1, std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) != 0) WakeWaiters();
  }

  // Waits until the pulse no longer holds `seen`.
  void AwaitChange(std::uint32_t seen) const;

 private:
  // std::atomic's notify and wait, except on Windows (progress.cpp).
  void WakeWaiters();

  std::atomic<std::uint32_t> value_{0};
  mutable std::atomic<std::uint32_t> waiters_{0};
};

// What a lane publishes: every position below `published` has its match
// entry written (for the lane's trees) and will not be written again.
// `pulse` changes after each publication, for a coder waiting on this lane.
struct LaneProgress {
  alignas(64) std::atomic<Position> published{engine::FirstInputPosition};
  Pulse pulse;

  Position Load() const { return published.load(std::memory_order_acquire); }
  void Publish(Position at) {
    published.store(at, std::memory_order_release);
    pulse.Raise();
  }
};

// What the calling thread, reader and coder in one, publishes to the lanes:
// the input read so far (`known`), its end once found (`end`), the position
// of the coder's next token (`coded`), a stop, and a pulse that changes
// whenever any of them moved.
struct CallerProgress {
  alignas(64) std::atomic<Position> known{engine::FirstInputPosition};
  std::atomic<Position> end{UnknownEnd};
  std::atomic<Position> coded{engine::FirstInputPosition};
  std::atomic<bool> stop{false};
  Pulse pulse;
};

}  // namespace qv::parallel
