// The search-tree operations, written once for any node arrays and any
// source of string bytes.
//
// The single-thread match finder (match_finder.cpp) keeps its nodes and its
// window in one MatchFinder and reads a node's string at Window + p.  A lane
// of the parallel match finder (lane_finder.cpp) keeps the nodes of its own
// trees in its own arrays and reads strings from a buffer indexed by input
// position.  Both run exactly this code, so both build exactly the same
// trees and find exactly the same matches; only where the bytes of node p
// are read from differs (the Strings policy).
//
// Nodes: a struct with the arrays TreeLeft (RingSize + 1 entries),
// TreeRight (FirstTreeRoot + TreeRootCount) and TreeParent (RingSize + 1).
// Strings: a struct with a member `key` (the bytes of the string being put
// in) and `const std::uint8_t* Node(std::size_t p) const` (the bytes of the
// string at node p); at least 64 bytes must be readable from each.
//
// How the descent is made fast is told in match_finder.cpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/match_finder.h"

namespace qv::engine::tree_search {

// The eight bytes at `bytes` as a number whose order is that of the bytes
// compared from the front, as unsigned values: the first byte in the top.
inline std::uint64_t LoadFrontOrder(const std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    return __builtin_bswap64(word);
  } else {
    return word;
  }
}

// Index (0..7) of the first byte at which two such numbers differ; they do.
inline unsigned FirstDifferingByte(std::uint64_t a, std::uint64_t b) {
  return static_cast<unsigned>(std::countl_zero(a ^ b)) / 8;
}

// `yes` if `condition`, else `no`, by arithmetic.  The side of a descent is
// a coin toss of the data, which a jump mispredicts half the time, and
// compilers do not always turn such a choice into a conditional move.
inline std::size_t Pick(bool condition, std::size_t yes, std::size_t no) {
  const std::size_t mask = std::size_t{0} - static_cast<std::size_t>(condition);
  return no ^ ((no ^ yes) & mask);
}

struct Comparison {
  unsigned shared;  // leading bytes the two strings share, 1..60
  bool larger;      // the new string sorts after the node (when shared < 60)
};

// The rest of a comparison whose bytes 1..8 agree: the following words, up
// to byte 64.  A first difference at byte 60 or later counts as a full match.
inline Comparison CompareTail(const std::uint8_t* key, const std::uint8_t* node) {
  for (unsigned i = 9; i < LookAhead; i += 8) {
    const std::uint64_t k = LoadFrontOrder(key + i);
    const std::uint64_t n = LoadFrontOrder(node + i);
    if (k != n) {
      const unsigned shared = i + FirstDifferingByte(k, n);
      if (shared >= LookAhead) break;
      return {shared, k > n};
    }
  }
  return {LookAhead, false};
}

inline std::uint16_t DistanceCode(std::size_t r, std::size_t p) {
  return static_cast<std::uint16_t>(((r - p) & RingMask) - 1);
}

// A candidate as one number: longer wins, then nearer.  The low 12 bits,
// (p - r) mod 4096, are 4095 - DistanceCode(r, p).
inline std::uint32_t MatchScore(unsigned shared, std::size_t r, std::size_t p) {
  return (shared << 12) | static_cast<std::uint32_t>((p - r) & RingMask);
}

// The best score as a match: length 0 (none of 3 or more bytes) or 3..60,
// and the distance code (kept as `keptOffset` when there is no match).
struct Match {
  std::uint16_t length;
  std::uint16_t offset;
};

inline Match MatchOfScore(std::uint32_t best, std::uint16_t keptOffset) {
  if (best >= (MatchThreshold + 1u) << 12) {  // a match of 3 or more
    return {static_cast<std::uint16_t>(best >> 12), static_cast<std::uint16_t>(RingMask - (best & RingMask))};
  }
  return {0, keptOffset};
}

// r takes the place of p, whose string it equals in all 60 bytes.
template <class Nodes>
void ReplaceNode(Nodes& f, std::uint16_t p, std::uint16_t r) {
  f.TreeParent[r] = f.TreeParent[p];
  f.TreeLeft[r] = f.TreeLeft[p];
  f.TreeRight[r] = f.TreeRight[p];
  f.TreeParent[f.TreeLeft[p]] = r;
  f.TreeParent[f.TreeRight[p]] = r;
  const std::uint16_t parent = f.TreeParent[p];
  if (f.TreeRight[parent] == p) {
    f.TreeRight[parent] = r;
  } else {
    f.TreeLeft[parent] = r;
  }
  f.TreeParent[p] = TreeNil;
}

// Makes r a leaf of its tree below `node`, the last node of its descent, or
// puts it in node's place when the two strings agree in all 60 bytes.
template <class Nodes, class Strings>
void Land(Nodes& f, const Strings& s, std::uint16_t r, std::size_t node) {
  const std::uint8_t* const nodeBytes = s.Node(node);
  const std::uint64_t keyOrder = LoadFrontOrder(s.key + 1);
  const std::uint64_t nodeOrder = LoadFrontOrder(nodeBytes + 1);
  bool larger = keyOrder > nodeOrder;
  if (keyOrder == nodeOrder) {
    const Comparison c = CompareTail(s.key, nodeBytes);
    if (c.shared == LookAhead) {
      ReplaceNode(f, static_cast<std::uint16_t>(node), r);
      return;
    }
    larger = c.larger;
  }
  (larger ? f.TreeRight.data() : f.TreeLeft.data())[node] = r;
  f.TreeParent[r] = static_cast<std::uint16_t>(node);
}

// Starts the insertion of r: clears its links, and makes it the only string
// of its tree if that tree is empty.  Returns the first node of the descent,
// or TreeNil when r is already in place.
template <class Nodes, class Strings>
std::size_t StartInsertion(Nodes& f, const Strings& s, std::uint16_t r) {
  f.TreeLeft[r] = TreeNil;
  f.TreeRight[r] = TreeNil;
  const std::size_t root = FirstTreeRoot + s.key[0];
  const std::size_t first = f.TreeRight[root];
  if (first == TreeNil) {
    f.TreeRight[root] = r;
    f.TreeParent[r] = static_cast<std::uint16_t>(root);
  }
  return first;
}

// The node a descent without a result goes on to from `node`, or TreeNil
// where it lands: at an empty link, or at a string equal in all 60 bytes.
template <class Nodes, class Strings>
inline std::size_t NextNode(const Nodes& f, const Strings& s, std::uint64_t keyOrder, std::size_t node) {
  const std::uint8_t* const nodeBytes = s.Node(node);
  const std::uint64_t nodeOrder = LoadFrontOrder(nodeBytes + 1);
  const std::size_t smallerChild = f.TreeLeft[node];
  const std::size_t largerChild = f.TreeRight[node];
  if (keyOrder != nodeOrder) [[likely]] return Pick(keyOrder > nodeOrder, largerChild, smallerChild);
  const Comparison c = CompareTail(s.key, nodeBytes);
  if (c.shared == LookAhead) return TreeNil;
  return c.larger ? largerChild : smallerChild;
}

template <class Nodes>
void ResetTrees(Nodes& f) {
  for (unsigned root = FirstTreeRoot; root < FirstTreeRoot + TreeRootCount; ++root) f.TreeRight[root] = TreeNil;
  for (unsigned position = 0; position < RingSize; ++position) f.TreeParent[position] = TreeNil;
}

// Puts the string at ring position r into its tree and returns its longest
// match (the offset is `keptOffset` when there is none).
template <class Nodes, class Strings>
Match Insert(Nodes& f, const Strings& s, std::uint16_t r, std::uint16_t keptOffset) {
  std::size_t p = StartInsertion(f, s, r);
  if (p == TreeNil) return {0, keptOffset};
  const std::uint8_t* const key = s.key;
  const std::uint64_t keyOrder = LoadFrontOrder(key + 1);
  std::uint32_t best = 0;  // MatchScore of the best candidate so far, of any length
  for (;;) {
    const std::uint8_t* const nodeBytes = s.Node(p);
    const std::uint64_t nodeOrder = LoadFrontOrder(nodeBytes + 1);
    const std::size_t smallerChild = f.TreeLeft[p];
    const std::size_t largerChild = f.TreeRight[p];
    unsigned shared;
    std::size_t next;
    if (keyOrder != nodeOrder) [[likely]] {
      shared = 1 + FirstDifferingByte(keyOrder, nodeOrder);
      next = keyOrder > nodeOrder ? largerChild : smallerChild;
    } else {
      const Comparison c = CompareTail(key, nodeBytes);
      if (c.shared == LookAhead) [[unlikely]] {
        ReplaceNode(f, static_cast<std::uint16_t>(p), r);
        return {LookAhead, DistanceCode(r, p)};
      }
      shared = c.shared;
      next = c.larger ? largerChild : smallerChild;
    }
    const std::uint32_t score = MatchScore(shared, r, p);
    best = score > best ? score : best;
    if (next == TreeNil) break;
    p = next;
  }
  Land(f, s, r, p);
  return MatchOfScore(best, keptOffset);
}

// Insert without its result: the same trees, without the bookkeeping.
template <class Nodes, class Strings>
void Add(Nodes& f, const Strings& s, std::uint16_t r) {
  std::size_t p = StartInsertion(f, s, r);
  if (p == TreeNil) return;
  const std::uint64_t keyOrder = LoadFrontOrder(s.key + 1);
  for (std::size_t next; (next = NextNode(f, s, keyOrder, p)) != TreeNil;) p = next;
  Land(f, s, r, p);
}

// Takes the string at ring position p out of its tree; nothing if it is in
// none.  Reads no string bytes.
template <class Nodes>
void Remove(Nodes& f, std::uint16_t p) {
  if (f.TreeParent[p] == TreeNil) return;
  std::uint16_t q;
  if (f.TreeRight[p] == TreeNil) {
    q = f.TreeLeft[p];
  } else if (f.TreeLeft[p] == TreeNil) {
    q = f.TreeRight[p];
  } else {
    q = f.TreeLeft[p];
    if (f.TreeRight[q] != TreeNil) {
      do {
        q = f.TreeRight[q];
      } while (f.TreeRight[q] != TreeNil);
      // q is the in-order predecessor of p: unhook it, give it p's smaller side.
      f.TreeRight[f.TreeParent[q]] = f.TreeLeft[q];
      f.TreeParent[f.TreeLeft[q]] = f.TreeParent[q];
      f.TreeLeft[q] = f.TreeLeft[p];
      f.TreeParent[f.TreeLeft[p]] = q;
    }
    f.TreeRight[q] = f.TreeRight[p];
    f.TreeParent[f.TreeRight[p]] = q;
  }
  f.TreeParent[q] = f.TreeParent[p];
  const std::uint16_t parent = f.TreeParent[p];
  if (f.TreeRight[parent] == p) {
    f.TreeRight[parent] = q;
  } else {
    f.TreeLeft[parent] = q;
  }
  f.TreeParent[p] = TreeNil;
}

}  // namespace qv::engine::tree_search
