// The lane workers (see lanes.h) and the waits they share with the coder.
#include "parallel/lanes.h"

#include "base/assert.h"
#include "parallel/bounds.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#ifdef _WIN32
#include <windows.h>
#endif

namespace qv::parallel {
namespace {

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void AwaitChange(const std::atomic<std::uint32_t>& pulse, std::uint32_t seen) {
  for (int spin = 0; spin < SpinsBeforeBlocking; ++spin) {
    if (pulse.load(std::memory_order_acquire) != seen) return;
    CpuRelax();
  }
#ifdef _WIN32
  // WaitOnAddress may return without a change (a wake meant for another
  // value, or none at all): the pulse is read again each time.
  while (pulse.load(std::memory_order_acquire) == seen) {
    std::uint32_t expected = seen;
    ::WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(&pulse), &expected, sizeof expected, INFINITE);
  }
#else
  pulse.wait(seen, std::memory_order_acquire);
#endif
}

void WakeAll(std::atomic<std::uint32_t>& pulse) {
#ifdef _WIN32
  ::WakeByAddressAll(&pulse);
#else
  pulse.notify_all();
#endif
}

void WakeOne(std::atomic<std::uint32_t>& pulse) {
#ifdef _WIN32
  ::WakeByAddressSingle(&pulse);
#else
  pulse.notify_one();
#endif
}

bool AdvanceLane(Lane& lane, unsigned laneIndex, const LaneWork& work) {
  const CallerProgress& caller = *work.caller;
  const Position end = caller.end.load(std::memory_order_acquire);
  if (lane.done >= end) return false;
  const Position known = caller.known.load(std::memory_order_acquire);
  const Position coded = caller.coded.load(std::memory_order_acquire);
  const Position limit = LaneLimit(lane.done, work.step, coded, known, end, work.span);
  if (limit <= lane.done || (limit < end && limit - lane.done < work.smallestMove)) return false;
  // The bytes up to limit + 59 are read, and the slots written are ones the
  // coder and their own lanes have left behind.
  QV_ASSERT(end != UnknownEnd || limit + engine::InputAhead <= known);
  QV_ASSERT(limit - work.span <= coded - CoderLead);
  if (!lane.started) {
    engine::StartLane(lane.finder, *work.plan, laneIndex, work.input);
    lane.started = true;
  }
  engine::RunLane(lane.finder, *work.plan, laneIndex, work.input, lane.done, limit, end, work.matches);
  lane.done = limit;
  lane.progress.Publish(limit);
  return true;
}

void RunLaneWorker(Lane& lane, unsigned laneIndex, const LaneWork& work) {
  CallerProgress& caller = *work.caller;
  for (;;) {
    const std::uint32_t seen = caller.pulse.load(std::memory_order_acquire);
    if (caller.stop.load(std::memory_order_acquire)) return;
    if (AdvanceLane(lane, laneIndex, work)) continue;
    if (lane.done >= caller.end.load(std::memory_order_acquire)) return;
    AwaitChange(caller.pulse, seen);
  }
}

}  // namespace qv::parallel
