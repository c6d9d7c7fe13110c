// The lane workers of the parallel pack: each runs one lane of the match
// finder (engine/lane_finder.h) through the stream, as far as the bounds of
// parallel/bounds.h let it, and publishes how far it has come.
//
// A lane publishes every `step` positions and runs at its own pace; it
// waits only when the coder or the reader has not left it room, and then
// resumes only once a good part of a step is free (or the end is in reach),
// which keeps wake-ups to about one per step.  The slowest lane always has
// that room, since the coder and the reader never stop short of it by more
// than they allow.  A lane's finder, its `done` and `started` belong to the
// thread that runs it; only its progress is shared.
#pragma once

#include <cstdint>

#include "engine/lane_finder.h"
#include "engine/match_finder.h"
#include "parallel/progress.h"

namespace qv::parallel {

struct Lane {
  engine::MatchFinder finder;
  Position done = engine::FirstInputPosition;
  bool started = false;
  LaneProgress progress;
};

// What every lane reads and nobody changes while the lanes run.
struct LaneWork {
  const engine::LanePlan* plan = nullptr;
  engine::InputView input;
  engine::MatchRing matches;
  Position span = 0;
  Position step = 1;          // positions between publications
  Position smallestMove = 1;  // the least a lane short of room waits for
  CallerProgress* caller = nullptr;
};

// Runs a lane one step, as far as the input read and the coder leave room;
// true when it moved.
bool AdvanceLane(Lane& lane, unsigned laneIndex, const LaneWork& work);

// A worker thread's life: its lane, step by step, until the end or a stop.
void RunLaneWorker(Lane& lane, unsigned laneIndex, const LaneWork& work);

}  // namespace qv::parallel
