// The calling thread's side of the parallel pack: the reader that fills the
// input ring, the coder right behind the slowest lane, and the lanes' start
// and end.
//
// The reader and the coder take turns on the calling thread: it reads input
// up to a span ahead of the oldest position anyone still reads, runs the
// lanes whose thread could not be started, codes the tokens that start
// below the slowest lane, and waits only when none of that can go on, then
// for the slowest lane alone.  The stream is the single-thread driver's,
// for any thread count, span and step: every lane runs the full schedule
// of its trees in order, and the coder sees every match it would have seen
// in one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/lane_finder.h"
#include "parallel/lanes.h"
#include "parallel/parallel_pack.h"
#include "parallel/progress.h"

namespace qv::parallel {

class Pipeline {
 public:
  Pipeline(engine::Engine& e, const PackSettings& settings, std::int32_t size);

  // Allocates the rings and the lanes and reads the first span of input;
  // false without memory.
  bool Prepare();

  bool ShortInput() const { return Length() < engine::ShortestLaneInput; }
  Position Length() const { return read_ - engine::FirstInputPosition; }
  // The input read so far, at most `count` bytes of it, from its start.
  void CopyHeld(std::uint8_t* to, std::size_t count) const;

  // Codes the stream after its size prefix, and flushes the bits.
  PackResult Run();

 private:
  engine::InputView Input() const { return engine::InputView{input_.get(), mask_}; }
  engine::MatchRing Matches() const { return engine::MatchRing{matches_.get(), mask_}; }
  engine::LanePlan Plan() const;

  // The lane furthest behind (the first of equals) and its position.
  struct Slowest {
    unsigned lane = 0;
    Position at = 0;
  };
  Slowest SlowestLane() const;
  void CheckLanesWithinBounds() const;

  bool ReadAhead(Position slowest);
  bool Code(engine::TokenCursor& cursor, Position slowest);
  void StartWorkers();
  void StopWorkers();
  void Report(Position coded);

  engine::Engine& e_;
  const PackSettings& settings_;
  const Position span_;
  const std::uint64_t mask_;
  const Position smallestRead_;
  const unsigned laneCount_;
  std::unique_ptr<std::uint8_t[]> input_;
  std::unique_ptr<engine::LaneMatch[]> matches_;
  std::unique_ptr<Lane[]> lanes_;
  std::vector<std::thread> threads_;
  std::vector<unsigned> callerLanes_;  // lanes whose thread could not be started
  engine::LanePlan plan_;
  LaneWork work_;

  // The calling thread's own copies of what it publishes.
  Position read_ = engine::FirstInputPosition;
  Position readEnd_ = UnknownEnd;
  Position coded_ = engine::FirstInputPosition;
  Position nextReport_ = engine::FirstInputPosition;

  CallerProgress caller_;
};

}  // namespace qv::parallel
