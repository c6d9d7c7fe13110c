// How long a coded stream of n bytes can be, at most and at least, worked
// out from the properties of the code itself.
//
// Longest: a symbol's code is its leaf's depth in the Huffman tree, and a
// tree that keeps the sibling property is a Huffman tree for its weights,
// in which a leaf at depth d (every weight at least 1) needs a root weight
// of at least the Fibonacci number F(d + 2).  The root never exceeds
// RebuildLimit when a code is sent (the weights are halved when it gets
// there), so no code is longer than the deepest d with F(d + 2) within it:
// 21 bits.  A byte then costs at most one such code as a literal, and a
// match of at least 3 bytes one code and a 14-bit offset, under 12 bits a
// byte.  So 21 bits a byte bounds every stream, whatever the input.
//
// Shortest: every symbol takes at least one bit, and a match (at most 60
// bytes) at least one bit and a 9-bit offset (3-bit prefix code, 6 low
// bits), so n bytes need at least 10 bits per 60 and then the cheaper of a
// match and single literals for the rest.
//
// Both counts include the 4-byte size prefix.  The probe of the archive
// versions without a strong signature uses them to tell whether a size
// prefix fits the coded bytes behind it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/huffman.h"
#include "engine/match_finder.h"
#include "format/headers.h"

namespace qv::lib {

using format::SizePrefixBytes;

// The deepest leaf a Huffman tree of root weight at most `limit` admits.
constexpr unsigned DeepestCode(std::uint32_t limit) {
  std::uint32_t shallower = 1;  // least root weight for depth d - 1
  std::uint32_t least = 1;      // least root weight for depth d (F(d + 2))
  unsigned depth = 0;
  while (shallower + least <= limit) {
    const std::uint32_t next = shallower + least;
    shallower = least;
    least = next;
    ++depth;
  }
  return depth;
}

inline constexpr unsigned LongestSymbolBits = DeepestCode(engine::RebuildLimit);
inline constexpr unsigned LongestOffsetBits =
    *std::max_element(engine::OffsetCodeLen.begin(), engine::OffsetCodeLen.end()) + 6u;
inline constexpr unsigned ShortestOffsetBits =
    *std::min_element(engine::OffsetCodeLen.begin(), engine::OffsetCodeLen.end()) + 6u;
inline constexpr unsigned ShortestMatch = engine::MatchThreshold + 1;
inline constexpr unsigned LongestMatch = engine::LookAhead;

static_assert(LongestSymbolBits == 21, "F(23) = 28657 fits under 32768, F(24) = 46368 does not");
static_assert(LongestOffsetBits == 14 && ShortestOffsetBits == 9);

// The most bits one input byte can cost: a literal, or its share of the
// shortest match.
inline constexpr unsigned WorstBitsPerByte =
    std::max(LongestSymbolBits, (LongestSymbolBits + LongestOffsetBits + ShortestMatch - 1) / ShortestMatch);

// The longest coded stream of n bytes, prefix included.
constexpr std::uint64_t LongestCoding(std::uint64_t n) { return SizePrefixBytes + (n * WorstBitsPerByte + 7) / 8; }

// The shortest coded stream of n bytes, prefix included.
constexpr std::uint64_t ShortestCoding(std::uint64_t n) {
  constexpr std::uint64_t matchBits = 1 + ShortestOffsetBits;
  const std::uint64_t rest = n % LongestMatch;  // single literals, or one match when that is cheaper
  const std::uint64_t restBits = rest < ShortestMatch ? rest : std::min(rest, matchBits);
  const std::uint64_t bits = (n / LongestMatch) * matchBits + restBits;
  return SizePrefixBytes + (bits + 7) / 8;
}

}  // namespace qv::lib
