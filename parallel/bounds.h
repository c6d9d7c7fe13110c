// How far each side of the parallel pack may run: the whole protocol in a
// few functions.
//
// The input and the match entries live in rings indexed by stream position
// (slot: position mod the span, a power of two), so writing position k
// overwrites position k - span.  Each bound below keeps a writer off every
// slot that someone may still read or that its owner has yet to write:
//   * a lane at position p puts the byte at p + 59 into its window, so it
//     runs only below `known - 59` (or to the end, once the end is known);
//   * a lane writes the entry of position i over that of i - span, which
//     must be one the coder has passed and one its own lane has written.
//     The coder codes the tokens that start below the slowest lane, so it
//     ends at most 59 positions past that lane (the rest of a match): a lane
//     stays below `coded + span - 59`, and i - span then lies below the
//     slowest lane as well as below the coder;
//   * the reader writes position k over k - span, which no lane (they read
//     from their own position on) and not the coder may still need.
// So nothing is written while anyone may still read it, and the spread
// between the lanes, the coder and the reader stays below one span: memory
// is two rings, not the input.  The pipeline checks these bounds between
// the threads with QV_ASSERT (base/assert.h) in test builds.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/lane_finder.h"
#include "parallel/progress.h"

namespace qv::parallel {

// How far the coder's position may lead the slowest lane: the rest of a
// match that starts just below it.
inline constexpr Position CoderLead = engine::LookAhead - 1;

// The end of what a lane may run through, as far as the input goes.
constexpr Position LaneInputBound(Position known, Position end) {
  return end == UnknownEnd ? known - engine::InputAhead : end;
}

// The end of what a lane may run through, as far as the match ring goes.
constexpr Position LaneEntryBound(Position coded, Position span) { return coded + span - CoderLead; }

// Where a lane at `done` may run to in one step of `step` positions.
constexpr Position LaneLimit(Position done, Position step, Position coded, Position known, Position end,
                             Position span) {
  return std::min({done + step, LaneEntryBound(coded, span), LaneInputBound(known, end)});
}

// The end of what the reader may read: a span past the oldest position
// anyone still reads.
constexpr Position ReadBound(Position slowestLane, Position coded, Position span) {
  return std::min(slowestLane, coded) + span;
}

// The rings' span: two blocks, or less when the stream's size says that a
// smaller ring holds all of it, but not below 64 Ki positions, so that a
// size prefix that understates the input costs no more than a little speed
// (the size only saves memory: any span codes the same stream).
inline constexpr std::uint64_t SmallestSizedSpan = std::uint64_t{1} << 16;

constexpr Position SpanFor(Position block, std::int32_t size) {
  const auto wanted = std::bit_ceil(static_cast<std::uint64_t>(2 * block));
  const auto whole = std::bit_ceil(static_cast<std::uint64_t>(std::max(size, 0)) + 1);
  return static_cast<Position>(std::min(std::max(whole, SmallestSizedSpan), wanted));
}

}  // namespace qv::parallel
