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
//   * the reader writes position k over k - span, which no lane may still
//     need (they read from their own position on) and not the coder, which
//     reads the source of a match up to 4096 positions behind its own.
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

// How far behind its position the coder reads input: a match's source.
inline constexpr Position CoderLookBack = engine::RingSize;

// The end of what the reader may read: a span past the oldest position
// anyone still reads.
constexpr Position ReadBound(Position slowestLane, Position coded, Position span) {
  return std::min(slowestLane, coded - CoderLookBack) + span;
}

// The rings' span.  A larger span lets the lanes run further ahead of the
// coder, so that the slowest lane rarely waits; a smaller one saves memory.
// With blocks from the stream's size (block 0, the default) the span is the
// stream's size rounded up to a power of two, between 64 Ki and 2 Mi
// positions (6 MiB of rings at most: 4 Mi measured no faster, and would
// take qv to the edge of its 16 MiB).  An explicit block asks for a span
// of two blocks, still no more than the stream needs, but not below 64 Ki
// positions for a stream that is larger, so that a size prefix that
// understates the input costs no more than a little speed (the size only
// saves memory: any span codes the same stream).  The smallest span keeps
// the coder's look-back and leaves the slowest lane room (see
// pipeline.cpp).
inline constexpr std::uint64_t SmallestSizedSpan = std::uint64_t{1} << 16;
inline constexpr std::uint64_t LargestSizedSpan = std::uint64_t{1} << 21;
inline constexpr std::uint64_t SmallestSpan = 2 * CoderLookBack;

constexpr Position SpanFor(Position block, std::int32_t size) {
  const auto whole = std::max(std::bit_ceil(static_cast<std::uint64_t>(std::max(size, 0)) + 1), SmallestSizedSpan);
  const auto wanted = block == 0 ? LargestSizedSpan : std::bit_ceil(static_cast<std::uint64_t>(2 * block));
  return static_cast<Position>(std::max(std::min(whole, wanted), SmallestSpan));
}

}  // namespace qv::parallel
