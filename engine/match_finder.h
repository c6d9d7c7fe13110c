// Match finder: the LZSS window and its 256 ordered search trees.
//
// Every string of the recent past (the 60 bytes starting at a ring position)
// sits in the binary search tree of its first byte, ordered by its bytes 1 to
// 59.  Inserting the string about to be coded descends that tree, and the
// descent meets the strings nearest to it in the tree's order on both sides,
// so the longest shared prefix seen on the way is the longest in the tree.
// Ties go to the nearest candidate met, and a string equal in all 60 bytes
// replaces the older one, which keeps long runs from building chains.
//
// Nodes are ring positions (0..4095), the roots are 4097 + first byte, and
// TreeNil (4096) is the empty link; link updates that follow an empty link,
// or that a side not taken would have made, land harmlessly in slot 4096.
// The 59 bytes after the ring repeat ring positions 0..58, so a string near
// the end of the ring compares as one straight run without wrap-around.
// The comparison reads eight bytes at a time; a few spare zero bytes after
// the window keep those wide reads inside the array, and lengths are capped
// at 60, so the results are exactly those of a byte-by-byte comparison.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <tuple>

namespace qv::engine {

inline constexpr std::uint16_t RingSize = 4096;
inline constexpr std::uint16_t RingMask = RingSize - 1;
inline constexpr std::uint16_t LookAhead = 60;
inline constexpr std::uint16_t MatchThreshold = 2;
inline constexpr std::uint16_t TreeNil = 4096;
// The tree of all strings whose first byte is k hangs below root 4097 + k.
inline constexpr std::uint16_t FirstTreeRoot = 4097;
inline constexpr std::uint16_t TreeRootCount = 256;

// Ring positions 0..58 are mirrored after the ring.
inline constexpr std::uint16_t MirrorBytes = LookAhead - 1;
// The ring, its mirror and one byte read only by a comparison whose
// outcome is never used: 4156 bytes.
inline constexpr std::size_t WindowBytes = RingSize + MirrorBytes + 1;
// Room for the eight-byte reads of the string comparison.
inline constexpr std::size_t WindowSpare = 8;

// Positions wrap by masking, and the last position of the ring is its mask.
static_assert(std::has_single_bit(RingSize) && RingMask == RingSize - 1);
// A string near the end of the ring compares as one straight run: its 60
// bytes end within the ring's mirror.
static_assert(MirrorBytes >= LookAhead - 1);
// Every node (a ring position) lies below TreeNil, a single bit: two links
// are both empty exactly when their AND is TreeNil.
static_assert(std::has_single_bit(TreeNil) && TreeNil > RingMask);
static_assert(FirstTreeRoot > TreeNil && FirstTreeRoot + TreeRootCount - 1 <= UINT16_MAX);
// A comparison of the string at the last ring position reads eight bytes
// from a word start below LookAhead: they stay inside the window.
static_assert(RingMask + LookAhead + 8 <= WindowBytes + WindowSpare);

struct MatchFinder {
  std::array<std::uint8_t, WindowBytes + WindowSpare> Window{};
  std::array<std::uint16_t, RingSize + 1> TreeLeft{};
  std::array<std::uint16_t, FirstTreeRoot + TreeRootCount> TreeRight{};
  std::array<std::uint16_t, RingSize + 1> TreeParent{};
  // Result of the last TreeInsert: 0, or 3..60.
  std::uint16_t MatchLength = 0;
  // Distance of that match minus 1; kept when no match was recorded.
  std::uint16_t MatchOffset = 0;
  // After a string replaced an equal one, the string at the next position
  // often equals the one after that equal one: the pair to try first, or
  // TreeNil when there is none.
  std::uint16_t HintPosition = TreeNil;
  std::uint16_t HintNode = TreeNil;
};

// Links that follow TreeNil land in its own slot; roots have right links only.
static_assert(std::tuple_size_v<decltype(MatchFinder::TreeLeft)> > TreeNil);
static_assert(std::tuple_size_v<decltype(MatchFinder::TreeParent)> > TreeNil);
static_assert(std::tuple_size_v<decltype(MatchFinder::TreeRight)> == FirstTreeRoot + TreeRootCount);

// Empties all 256 trees.
void ResetTree(MatchFinder& finder);

// Inserts the string at ring position r (not in any tree) into the tree of
// its first byte and sets MatchLength and MatchOffset.
void TreeInsert(MatchFinder& finder, std::uint16_t r);

// TreeInsert without its result: the tree changes exactly as by TreeInsert,
// but MatchLength and MatchOffset are left alone.  For the positions whose
// match nobody asks for (all but the last of a coded step), it spares the
// descent the bookkeeping of the best candidate.
void TreeAdd(MatchFinder& finder, std::uint16_t r);

// TreeAdd of a, then of b, for two strings whose first bytes differ (so
// they go into different trees): the same trees as the two calls, faster.
void TreeAddPair(MatchFinder& finder, std::uint16_t a, std::uint16_t b);

// Takes the string at ring position p out of its tree; nothing if it is in
// none.
void TreeRemove(MatchFinder& finder, std::uint16_t p);

}  // namespace qv::engine
