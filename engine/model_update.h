// The Huffman model's update, inline for the coders' hot loops.
//
// A symbol's use raises the weight of its leaf and of every ancestor; a
// node whose new weight would pass its right neighbour's first trades
// places with the last node of its old weight (the sentinels end that
// scan, so the root never moves).  Positions keep their parents across a
// trade; only the two nodes' contents move, carrying their subtrees.
//
// Why it is fast.  The update is most of a symbol's cost, and most of that
// is the climb: a chain of dependent parent loads whose exit is hard to
// predict.  A coder that has just walked the symbol's path knows its
// depth, so the climb over that path is counted (exactly depth steps, no
// parent load, an exit the branch predictor learns) up to the first node
// that must trade; only from there on does the general loop run, and it
// finds the end of the run of equal weights eight positions at a time.
// Each function reports the highest position whose child value changed,
// which tells a decoder that looked ahead at the next symbol whether its
// walk still stands.
#pragma once

#include <cstdint>

#include "engine/huffman.h"

namespace qv::engine::update {

// Points both children of the node whose child value is `child` (or the
// leaf-map entry of a leaf) at `position`.  A leaf has no second child:
// its second store goes to the spare entry, chosen without a branch, so a
// trade costs no misprediction whatever it moves.
inline void AdoptChildren(HuffmanModel& m, std::uint16_t child, std::uint16_t position) {
  m.NodeParent[child] = position;
  m.NodeParent[child < LeafBase ? child + 1 : SpareParent] = position;
}

// Position of the last node from p on whose weight is below `weight` (p
// itself when its right neighbour's is not).  The weights grow with the
// position, so the lighter ones right of p are a run: it is counted
// WeightScanWidth positions at a time, without a branch per position, and
// the sentinels end it.
inline std::uint16_t LastBelow(const HuffmanModel& m, std::uint16_t p, std::uint16_t weight) {
  unsigned q = p;
  for (;;) {
    const std::uint16_t* next = &m.NodeWeight[q + 1];
    unsigned lighter = 0;
    for (unsigned i = 0; i < WeightScanWidth; ++i) lighter += next[i] < weight ? 1u : 0u;
    q += lighter;
    if (lighter < WeightScanWidth) [[likely]]
      return static_cast<std::uint16_t>(q);
  }
}

inline void SwapNodes(HuffmanModel& m, std::uint16_t p, std::uint16_t q) {
  const std::uint16_t weight = m.NodeWeight[p];
  m.NodeWeight[p] = m.NodeWeight[q];
  m.NodeWeight[q] = weight;
  const std::uint16_t movedUp = m.NodeChild[p];
  const std::uint16_t movedDown = m.NodeChild[q];
  m.NodeChild[q] = movedUp;
  m.NodeChild[p] = movedDown;
  AdoptChildren(m, movedUp, q);
  AdoptChildren(m, movedDown, p);
}

// No position's child value changed.
inline constexpr std::uint16_t NothingMoved = 0;
// A rebuild changed them all.
inline constexpr std::uint16_t AllMoved = NodeCount;

// Told of nothing: the encoder's coder keeps no structure beside the model.
struct IgnoreTrades {
  void operator()(std::uint16_t, std::uint16_t) const {}
};

// The general update from position p (the node whose weight grows next) to
// the root, trading places where the order demands it; `traded` hears of
// each trade (the two positions, after their contents moved).  Returns the
// highest position that traded (each trade lands above the one before),
// or NothingMoved.
template <class Traded = IgnoreTrades>
inline std::uint16_t BumpFrom(HuffmanModel& m, std::uint16_t p, Traded&& traded = {}) {
  std::uint16_t highest = NothingMoved;
  do {
    std::uint16_t* const at = &m.NodeWeight[p];
    const auto weight = static_cast<std::uint16_t>(at[0] + 1);
    at[0] = weight;
    if (weight > at[1]) {
      const std::uint16_t q = LastBelow(m, p, weight);
      SwapNodes(m, p, q);
      traded(p, q);
      highest = q;
      p = q;
    }
    p = m.NodeParent[p];
  } while (p != 0);
  return highest;
}

// One level of the counted climb: raises the weight of `position`, or
// leaves it for the general update when it must trade places first.  The
// level is addressed once and its neighbour read by offset from it, and
// the climbs walk their paths by pointer: the climbs are most of a
// symbol's instructions, and this form saves two or three per level.
inline bool MustTrade(HuffmanModel& m, std::uint16_t position) {
  std::uint16_t* const at = &m.NodeWeight[position];
  const auto weight = static_cast<std::uint16_t>(at[0] + 1);
  if (weight > at[1]) return true;
  at[0] = weight;
  return false;
}

// The update of a symbol whose code was just walked root to leaf, its
// positions in two parts: `top` holds the levels down to `split` (top[0]
// is the position below the root) and `below` the levels under it, at
// their own index (below[depth - 1] is the leaf).  A decoder reads the
// levels its code table holds in place, without copying them.  The climb
// raises each weight on the path until it meets the first node that must
// trade places; from there the general update goes on.  Up to that node
// the path stands in for the parent links, and each comparison sees what
// the general update would see: a node's right neighbour is never on the
// path below it.  Returns what BumpFrom returns, or AllMoved after a
// rebuild (whose trades `traded` does not hear of).
template <class Traded = IgnoreTrades>
inline std::uint16_t BumpWalkedInParts(HuffmanModel& m, std::uint16_t symbol, const std::uint16_t* top, unsigned split,
                                       const std::uint16_t* below, unsigned depth, Traded&& traded = {}) {
  if (m.NodeWeight[RootNode] == RebuildLimit) [[unlikely]] {
    RebuildModel(m);  // the path no longer stands
    BumpFrom(m, m.NodeParent[LeafBase + symbol]);
    return AllMoved;
  }
  for (const std::uint16_t* level = below + depth; level != below + split;)
    if (MustTrade(m, *--level)) return BumpFrom(m, *level, traded);
  for (const std::uint16_t* level = top + split; level != top;)
    if (MustTrade(m, *--level)) return BumpFrom(m, *level, traded);
  ++m.NodeWeight[RootNode];  // the root's neighbour is the sentinel: it never moves
  return NothingMoved;
}

// The same with the whole path in one array: path[0] is the position
// below the root, path[depth - 1] the leaf.
template <class Traded = IgnoreTrades>
inline std::uint16_t BumpWalked(HuffmanModel& m, std::uint16_t symbol, const std::uint16_t* path, unsigned depth,
                                Traded&& traded = {}) {
  return BumpWalkedInParts(m, symbol, path, depth, path, depth, traded);
}

}  // namespace qv::engine::update
