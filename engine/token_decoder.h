// The unpack driver's fast path: tokens decoded straight from the input
// block into a flat window of output.
//
// The window holds the 4096 bytes before the first new byte in output
// order (at the start of a stream: the ring as the driver left it, then the
// blanks), followed by room for a block of new output.  A match copies from
// `distance` bytes back with no ring arithmetic; the driver hands each
// filled block to the output channel in one piece and moves the last 4096
// bytes to the front, so memory stays bounded whatever the stream's size.
//
// RunTokens decodes tokens while the input block has FastInputMargin bytes
// past the reader and the output is below a limit (the driver sets it at
// the size prefix, the next progress line or the end of the window's
// block, whichever comes first, so one compare per token stands for all
// three).  Within the margin no read can reach the end of the block, so
// no refill and no read past the end of input can happen: the cut-short
// check of the driver's careful path costs nothing here.  A match that
// ends past the prefix is copied into the window's spare room and undone
// by the driver, which never hands those bytes on.
//
// Why it is fast (the decoder is bound by latency, not by work):
// - A 64-bit bit buffer refilled with one unaligned 8-byte load and no
//   branch; one refill per token covers the longest code (MaxCodeLength)
//   and an offset, plus the next symbol's code.
// - The next symbol's code is walked before this symbol's update, on the
//   tree as it was, so the two dependent chains run side by side.  The
//   walk still stands unless the update changed the child value of a
//   position it read: every such position lies at or above the walk's
//   leaf, and the update reports the highest position it moved, so one
//   compare tells; otherwise the walk is redone.
// - A match's distance is read after every symbol and its bits consumed by
//   a mask, so the literal-or-match question is asked by one branch only,
//   at the output, instead of twice (each asking mispredicts alike).
// - The first eight bits of a code come from the code table in one look-up
//   (engine/code_table.h), which the update keeps exact.  The table also
//   holds the position each entry reaches, so the walk goes on from it
//   without waiting for the entry's depth and path.
// - The update climbs the walked path counted by its depth (model_update.h):
//   the levels below the table from the walk, those above from the table's
//   entry in place (measured faster than copying the entry's sixteen bytes
//   into the walk).  The entry still stands when the climb reads it: it
//   changes only under a position that traded, and then the walk is redone.
// On leaving, the bit reader and the input index are set to exactly the
// state that reading bit by bit would have left (after every token the
// reader has fetched one byte past the byte holding the next bit), so the
// careful path can take over at any token.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/bit_io.h"
#include "engine/channels.h"
#include "engine/huffman.h"
#include "engine/match_finder.h"

namespace qv::engine {

// New output bytes the window collects before the driver hands them on.
inline constexpr std::size_t DecodeBlockBytes = 16384;
// A match copies eight bytes at a time and may write up to seven past its
// end; the token that reaches the block's end may pass it by LookAhead - 1.
inline constexpr std::size_t DecodeWindowSpare = LookAhead + 8;

struct DecodeWindow {
  std::array<std::uint8_t, RingSize + DecodeBlockBytes + DecodeWindowSpare> Bytes{};
};

// Input bytes the fast path needs past the reader's index: one refill's
// 8-byte load, seven more bytes it may advance, and the byte fetched ahead.
inline constexpr std::uint16_t FastInputMargin = 24;

// One refill supplies at least 56 bits: the next symbol's longest code and
// an offset, with up to 15 bits left that the reader holds fetched.
static_assert(56 - MaxCodeLength - 14 >= 15);

inline bool CanRunTokens(const InputChannel& in) {
  return in.count >= FastInputMargin && in.index <= in.count - FastInputMargin;
}

struct TokenRun {
  std::uint8_t* end;        // after the last token's bytes
  std::uint8_t* lastToken;  // where the last token's bytes begin
};

// Decodes at least one token (requires CanRunTokens and out < outLimit) and
// stops after the first token that reaches outLimit, or when the input
// margin runs out.  `out` must have 4096 bytes of history before it and
// DecodeWindowSpare bytes of room past outLimit.
TokenRun RunTokens(HuffmanModel& model, BitReader& reader, InputChannel& in, std::uint8_t* out,
                   const std::uint8_t* outLimit);

// Copies a match of `length` bytes from `distance` (1..4096) bytes back;
// each byte is in place before it is read, so a match nearer than its
// length repeats its last `distance` bytes.  Writes up to 7 bytes past the
// match when distance is 8 or more.
inline void CopyWithinWindow(std::uint8_t* out, unsigned distance, unsigned length) {
  const std::uint8_t* from = out - distance;
  if (distance >= 8) {
    for (unsigned k = 0; k < length; k += 8) __builtin_memcpy(out + k, from + k, 8);
  } else {
    for (unsigned k = 0; k < length; ++k) out[k] = from[k];
  }
}

}  // namespace qv::engine
