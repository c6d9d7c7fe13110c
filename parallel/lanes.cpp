// The lane workers (see lanes.h).
#include "parallel/lanes.h"

#include "base/assert.h"
#include "parallel/bounds.h"

namespace qv::parallel {

bool AdvanceLane(Lane& lane, unsigned laneIndex, const LaneWork& work) {
  const CallerProgress& caller = *work.caller;
  const Position end = caller.end.load(std::memory_order_acquire);
  if (lane.done >= end) return false;
  // Once the end is known it replaces this bound, so an older value here does no harm.
  const Position known = caller.known.load(std::memory_order_acquire);
  const Position coded = caller.coded.load(std::memory_order_acquire);
  const Position limit = LaneLimit(lane.done, work.step, coded, known, end, work.span);
  // A short move is refused unless it reaches the end: with a step of 4096 and a span of 65536, a
  // lane with 1000 positions free waits for 4096.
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
  // Published only after the entries are written, because the coder reads entries up to this
  // position.
  lane.progress.Publish(limit);
  return true;
}

void RunLaneWorker(Lane& lane, unsigned laneIndex, const LaneWork& work) {
  CallerProgress& caller = *work.caller;
  for (;;) {
    // Taken before the positions are read, so a pulse raised between a failed advance and the wait
    // ends that wait at once.
    const std::uint32_t seen = caller.pulse.Seen();
    if (caller.stop.load(std::memory_order_acquire)) return;
    if (AdvanceLane(lane, laneIndex, work)) continue;
    if (lane.done >= caller.end.load(std::memory_order_acquire)) return;
    caller.pulse.AwaitChange(seen);
  }
}

}  // namespace qv::parallel
