// The match finder split into lanes, and the coder that works from its
// results: the engine's half of packing on several threads.
//
// Which match the finder reports at a position depends on the trees alone,
// never on what the coder chose: every position goes into its tree once,
// and leaves it when its byte leaves the window, whatever the tokens.  The
// schedule is fixed: the 60 strings before the first input byte go in
// (ring positions 4035 down to 3976), then for each input position the
// oldest string comes out, the window takes the next input byte, and the
// string at the position goes in.  The 256 trees never touch one another,
// so they split into lanes: a lane is a whole MatchFinder of its own whose
// window goes through exactly the states of the single-thread finder's
// window (every lane stores every byte), but whose trees hold only the
// strings of the lane's first bytes.  Its descents are the single-thread
// finder's own code on the same bytes, so its trees and matches are those
// of the same trees in one thread.  Each lane writes the match of each of
// its positions into an array with one entry per position; CodeTokens then
// codes exactly the tokens PackStream codes from those entries.
//
// Stream positions: 0..4035 are the blanks the window starts with, 4036 + k
// is the k-th input byte (ring position: stream position mod 4096).
//
// A lane starts from a window as a fresh engine's pack sees it.  The
// single-thread driver packs with whatever an earlier stream of the same
// engine left in the ring past a short input and in the mirror bytes; for
// an input of 119 bytes or more no comparison reaches such a byte, so the
// lanes are exact there for any engine; shorter inputs are left to the
// single-thread driver.
//
// Nothing here starts threads, locks or allocates: the caller owns the lane
// finders, the input bytes and the match array, and runs each lane where it
// likes (libqv runs them on worker threads).  Lanes share only read-only
// bytes; each writes its own finder and its own positions' entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/engine.h"
#include "engine/match_finder.h"

namespace qv::engine {

// Stream position of the first input byte.
inline constexpr std::int64_t FirstInputPosition = RingSize - LookAhead;  // 4036
// The shortest input the lanes code exactly for any engine (see above).
inline constexpr std::int64_t ShortestLaneInput = 2 * LookAhead - 1;  // 119
// How far past a block a lane reads input: the byte the window takes at a
// position lies 59 positions ahead of it.
inline constexpr std::int64_t InputAhead = LookAhead - 1;

// Which lane holds each of the 256 trees.
struct LanePlan {
  std::array<std::uint8_t, TreeRootCount> laneOfTree{};
  unsigned lanes = 1;
};

// Up to 256 lanes, balanced by how often each first byte occurs
// (`counts[c]`, e.g. in the first part of the input): the most frequent
// trees first, each onto the lane with the least work so far.
LanePlan PlanLanes(const std::array<std::uint64_t, TreeRootCount>& counts, unsigned lanes);

// Input bytes by stream position, in a ring whose size is a power of two:
// bytes[position & mask] is the byte at `position` (a buffer that holds
// every position from 0 on takes an all-ones mask).
struct InputView {
  const std::uint8_t* bytes = nullptr;
  std::uint64_t mask = 0;
  std::uint8_t At(std::int64_t position) const { return bytes[static_cast<std::uint64_t>(position) & mask]; }
};

// A match as one 16-bit entry: the distance code (0..4035) in the low 12
// bits and the length in the high 4, as the length less 3 for 3 to 17 and
// as LaneLongMatch for 18 or more; NoLaneMatch when the position has no
// match of 3 or more bytes.  A long match's length is not kept: the
// finder's length is the common prefix of the strings at the position and
// at its source, capped at 60, so CodeTokens counts it again from the
// input.  Two bytes a position halve the entries' memory and cache traffic,
// and the short matches, most of them, cost the coder no count.
using LaneMatch = std::uint16_t;
inline constexpr unsigned LaneLengthShift = 12;
inline constexpr LaneMatch LaneLongMatch = 15;
inline constexpr std::uint16_t LaneShortestLongMatch = MatchThreshold + 1 + LaneLongMatch;  // 18
inline constexpr LaneMatch NoLaneMatch = 0xFFFF;
// A distance code of a match in the window, and the one NoLaneMatch holds.
inline constexpr std::uint16_t LargestLaneDistanceCode = RingSize - LookAhead - 1;  // 4035
static_assert(LargestLaneDistanceCode < (NoLaneMatch & ((1u << LaneLengthShift) - 1)));

// The match entries by stream position, in a ring as InputView's bytes.
struct MatchRing {
  LaneMatch* entries = nullptr;
  std::uint64_t mask = 0;
  LaneMatch& At(std::int64_t position) const { return entries[static_cast<std::uint64_t>(position) & mask]; }
};

// Sets up a lane as PackStream sets up its finder: the blank-filled window
// with the first 60 input bytes, empty trees, then the initial strings of
// the lane's trees.  Needs the input bytes at 4036..4095.
void StartLane(MatchFinder& lane, const LanePlan& plan, unsigned laneIndex, InputView input);

// Runs the lane's part of the schedule for the input positions begin..end-1
// (from 4036 on, in order from one call to the next; `inputEnd` is 4036 + n
// or more while n is not known): the match of each position of the lane's
// trees goes to matches.At(position).  Needs the input bytes up to
// end + InputAhead, or up to the end of input.
void RunLane(MatchFinder& lane, const LanePlan& plan, unsigned laneIndex, InputView input, std::int64_t begin,
             std::int64_t end, std::int64_t inputEnd, MatchRing matches);

// Where the coder stands: the position of its next token, and the end of
// the input (4036 + n) once it is known.
struct TokenCursor {
  std::int64_t next = FirstInputPosition;
  std::int64_t end = INT64_MAX;
};

// Codes, as PackStream does, every token that starts before `limit`, with
// the matches of the positions where they start and the literal bytes of
// the input.  Needs limit + 59 <= cursor.end, or the end known, and the
// input from 4096 positions before cursor.next on (a match's source).
void CodeTokens(Engine& engine, TokenCursor& cursor, MatchRing matches, InputView input, std::int64_t limit);

// Copies up to `wanted` bytes from the input channel (refilling it as
// GetByte does); returns how many, fewer only at the end of input or when
// the host asked to stop.
std::size_t TakeInput(Channels& channels, std::uint8_t* to, std::size_t wanted);

}  // namespace qv::engine
