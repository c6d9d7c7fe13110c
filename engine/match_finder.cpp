// Match finder: insertion with longest-match search, and removal.
//
// TreeInsert is one descent from the root: each step compares the new string
// with a node, records the match if it is the longest so far (or as long and
// nearer), and turns to the side the first differing byte points to.  It
// stops at an empty link (the new string becomes a leaf) or at a 60-byte
// match (the new string takes the older one's place).  TreeRemove splices a
// node out, replacing it by its in-order predecessor when it has two
// children.  Link updates are made in exactly the order that keeps the
// scratch slot 4096 the only place an empty link writes to.  The scratch
// slot's own links are never read on the way down a tree.
//
// Why the descent is fast.  A step is a chain of dependent loads (the link
// gives the node, the node gives its bytes, the bytes give the next link),
// so the work is arranged to keep that chain short and free of jumps that
// the data decide:
// - Bytes 1..8 of the new string stay in a register; the node's bytes 1..8
//   come in one load, read as a number whose first byte is its top byte.
//   Two such numbers compare exactly as their bytes do from the front, so
//   the side comes from one comparison, with no second load of the
//   differing byte, and their exclusive or gives the shared length.  Only
//   the step in nine or so whose first eight bytes agree goes on to the
//   following words.
// - Not so in the trees of indented text, where runs of blanks make bytes
//   1..8 agree in a third of the steps, and the jump to the following words
//   is a coin toss.  The descents without a result (TreeAdd, TreeAddPair)
//   therefore compare bytes 1..16 as one 128-bit number, still without a
//   jump, and go on only where those agree.  TreeInsert keeps eight bytes:
//   its one chain is exposed, and there the wider comparison's extra step
//   per level costs about what the jumps it saves cost; in a pair the
//   other descent hides that step, while a mispredicted jump stalls both.
// - A removal's common cases (no child, one child, a smaller child with
//   no larger child) share one path whose stores take the case in their
//   indices; only the walk to a deeper predecessor jumps.
// - Both links of the node are loaded alongside its bytes, and the side
//   chooses between the two values, not between two jumps.
// - The descent carries the side it took at its last node out of the loop,
//   so the landing needs no second comparison, and a store whose side the
//   data decide (the new leaf, the link a removal or replacement changes in
//   the parent) writes both link arrays, one of them into the scratch slot,
//   instead of jumping.
// - The best match so far is one number, (length << 12) | (4095 - distance):
//   the larger number is the longer match, or the nearer of two as long, so
//   the tie rule is a maximum.  Candidates of 1 or 2 bytes take part too and
//   are dropped once at the end, which spares each step a data-decided test.
// - In long repeats a string replaces an equal one at every position, and
//   the string after the new one usually equals the string after the one it
//   replaced.  That pair is kept as a hint; when it holds (one 60-byte
//   comparison, the older string still in its tree) the insertion skips its
//   descent, which would have ended at exactly that string.
// - Inside a match only the last position's result codes anything, so the
//   others use TreeAdd, a descent without the bookkeeping, and go two at a
//   time (TreeAddPair) when their trees differ: two independent chains in
//   one loop overlap their latencies.
#include "engine/match_finder.h"

#include <bit>
#include <cstring>

namespace qv::engine {
namespace {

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

// Bytes 1..16 of a string as one number whose order is theirs compared
// from the front: two such numbers compare in two instructions (a subtract
// with borrow), without a jump.
__extension__ using FrontOrder16 = unsigned __int128;

inline FrontOrder16 LoadFrontOrder16(const std::uint8_t* bytes) {
  return FrontOrder16{LoadFrontOrder(bytes)} << 64 | LoadFrontOrder(bytes + 8);
}

// The bytes of a string that a comparison reads before its tail.
inline constexpr unsigned FrontBytes = 16;

// The rest of a comparison whose bytes before `from` (9 or 17) agree: the
// following words, up to byte 64 (the window's spare bytes keep these reads
// inside it).  A first difference at byte 60 or later counts as a full
// match.
Comparison CompareTail(const std::uint8_t* key, const std::uint8_t* node, unsigned from) {
  for (unsigned i = from; i < LookAhead; i += 8) {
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

// `replacement` (a node or TreeNil) takes the place of child as a link of
// parent.  Both link arrays get a store, one of them into the scratch slot,
// so the side costs no jump; a root has only its larger link, so a root
// never indexes the smaller links.
inline void ReplaceChild(MatchFinder& f, std::size_t parent, std::uint16_t child, std::uint16_t replacement) {
  const bool larger = f.TreeRight[parent] == child;
  f.TreeLeft[Pick(larger, TreeNil, parent)] = replacement;
  f.TreeRight[Pick(larger, parent, TreeNil)] = replacement;
}

// r takes the place of p, whose string it equals in all 60 bytes.
void ReplaceNode(MatchFinder& f, std::uint16_t p, std::uint16_t r) {
  const std::uint16_t parent = f.TreeParent[p];
  const std::uint16_t smaller = f.TreeLeft[p];
  const std::uint16_t larger = f.TreeRight[p];
  f.TreeParent[r] = parent;
  f.TreeLeft[r] = smaller;
  f.TreeRight[r] = larger;
  f.TreeParent[smaller] = r;
  f.TreeParent[larger] = r;
  ReplaceChild(f, parent, p, r);
  f.TreeParent[p] = TreeNil;
  f.HintPosition = static_cast<std::uint16_t>((r + 1u) & RingMask);
  f.HintNode = static_cast<std::uint16_t>((p + 1u) & RingMask);
}

// True when the strings at a and b agree in all 60 bytes, by eight-byte
// reads (the last one overlaps the one before it) and no jump per word.
inline bool EqualStrings(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t difference = 0;
  for (unsigned i = 0; i + 8 <= LookAhead; i += 8) difference |= LoadFrontOrder(a + i) ^ LoadFrontOrder(b + i);
  difference |= LoadFrontOrder(a + LookAhead - 8) ^ LoadFrontOrder(b + LookAhead - 8);
  return difference == 0;
}

// Puts r, the hinted position, in the place of the hinted node when the two
// strings agree in all 60 bytes and the node is in a tree; returns that
// node, or TreeNil.  The strings of a tree differ pairwise (an equal string
// replaces the older one), so the descent of r would have gone down the
// path to that node and stopped there: the trees and the match are exactly
// those of the descent.  Kept out of line: most insertions are not hinted,
// and the descents they run stay as tight as without it.
[[gnu::noinline]] std::size_t ReplaceHinted(MatchFinder& f, std::uint16_t r) {
  const std::size_t node = f.HintNode;
  if (f.TreeParent[node] == TreeNil || !EqualStrings(&f.Window[r], &f.Window[node])) return TreeNil;
  ReplaceNode(f, static_cast<std::uint16_t>(node), r);
  return node;
}

inline bool Hinted(const MatchFinder& f, std::uint16_t r) { return f.HintPosition == r; }

// Where a descent ends relative to its last node: below it on the smaller
// or the larger side, or in its place (the two strings agree in all 60
// bytes).  The two sides are 0 and 1, the values Pick and the links take.
enum Landing : std::size_t { SmallerSide = 0, LargerSide = 1, SameString = 2 };

// Makes r the child of `node` on `side`.  Both link arrays get a store, one
// of them into the scratch slot, so the side the data decide costs no jump.
inline void Attach(MatchFinder& f, std::uint16_t r, std::size_t node, std::size_t side) {
  f.TreeLeft[Pick(side == LargerSide, TreeNil, node)] = r;
  f.TreeRight[Pick(side == LargerSide, node, TreeNil)] = r;
  f.TreeParent[r] = static_cast<std::uint16_t>(node);
}

// Ends the insertion of r below or in place of `node`, the last node of
// its descent.
inline void Land(MatchFinder& f, std::uint16_t r, std::size_t node, std::size_t landing) {
  if (landing == SameString) [[unlikely]] {
    ReplaceNode(f, static_cast<std::uint16_t>(node), r);
  } else {
    Attach(f, r, node, landing);
  }
}

// Starts the insertion of r: clears its links, and makes it the only string
// of its tree if that tree is empty.  Returns the first node of the descent,
// or TreeNil when r is already in place.
std::size_t StartInsertion(MatchFinder& f, std::uint16_t r) {
  f.TreeLeft[r] = TreeNil;
  f.TreeRight[r] = TreeNil;
  const std::size_t root = FirstTreeRoot + f.Window[r];
  const std::size_t first = f.TreeRight[root];
  if (first == TreeNil) {
    f.TreeRight[root] = r;
    f.TreeParent[r] = static_cast<std::uint16_t>(root);
  }
  return first;
}

// The node a descent without a result goes on to from `node`, or TreeNil
// where it lands: at an empty link, or at a string equal in all 60 bytes.
// `landing` tells which, as it would be if the descent landed at `node`.
inline std::size_t NextNode(const MatchFinder& f, const std::uint8_t* key, FrontOrder16 keyOrder, std::size_t node,
                            std::size_t& landing) {
  const FrontOrder16 nodeOrder = LoadFrontOrder16(&f.Window[node + 1]);
  const std::size_t smallerChild = f.TreeLeft[node];
  const std::size_t largerChild = f.TreeRight[node];
  // Written so that both paths assign `next` and meet once: in this shape
  // g++ and clang choose the child by a conditional move (one step of the
  // chain), where Pick takes four and a return from each path gets a jump.
  std::size_t next;
  if (keyOrder != nodeOrder) [[likely]] {
    const bool larger = keyOrder > nodeOrder;
    next = larger ? largerChild : smallerChild;
    landing = larger;
  } else {
    const Comparison c = CompareTail(key, &f.Window[node], 1 + FrontBytes);
    next = c.larger ? largerChild : smallerChild;
    landing = c.larger;
    if (c.shared == LookAhead) {
      next = TreeNil;
      landing = SameString;
    }
  }
  return next;
}

}  // namespace

void ResetTree(MatchFinder& f) {
  f.HintPosition = TreeNil;
  f.HintNode = TreeNil;
  for (unsigned root = FirstTreeRoot; root < FirstTreeRoot + TreeRootCount; ++root) {
    f.TreeRight[root] = TreeNil;
  }
  for (unsigned position = 0; position < RingSize; ++position) {
    f.TreeParent[position] = TreeNil;
  }
}

void TreeInsert(MatchFinder& f, std::uint16_t r) {
  if (Hinted(f, r)) [[unlikely]] {
    if (const std::size_t equal = ReplaceHinted(f, r); equal != TreeNil) {
      f.MatchLength = LookAhead;
      f.MatchOffset = DistanceCode(r, equal);
      return;
    }
  }
  std::size_t p = StartInsertion(f, r);
  if (p == TreeNil) {
    f.MatchLength = 0;
    return;
  }
  const std::uint8_t* const window = f.Window.data();
  const std::uint8_t* const key = window + r;
  const std::uint64_t keyOrder = LoadFrontOrder(key + 1);
  std::uint32_t best = 0;  // MatchScore of the best candidate so far, of any length
  std::size_t side;
  for (;;) {
    const std::uint64_t nodeOrder = LoadFrontOrder(window + p + 1);
    const std::size_t smallerChild = f.TreeLeft[p];
    const std::size_t largerChild = f.TreeRight[p];
    unsigned shared;
    std::size_t next;
    if (keyOrder != nodeOrder) [[likely]] {
      shared = 1 + FirstDifferingByte(keyOrder, nodeOrder);
      const bool larger = keyOrder > nodeOrder;
      next = larger ? largerChild : smallerChild;  // a conditional move: the chain's shortest select
      side = larger;
    } else {
      const Comparison c = CompareTail(key, window + p, 9);
      if (c.shared == LookAhead) [[unlikely]] {
        f.MatchLength = LookAhead;
        f.MatchOffset = DistanceCode(r, p);
        ReplaceNode(f, static_cast<std::uint16_t>(p), r);
        return;
      }
      shared = c.shared;
      next = c.larger ? largerChild : smallerChild;
      side = c.larger;
    }
    const std::uint32_t score = MatchScore(shared, r, p);
    best = score > best ? score : best;
    if (next == TreeNil) break;
    p = next;
  }
  Attach(f, r, p, side);
  if (best >= (MatchThreshold + 1u) << 12) {  // a match of 3 or more
    f.MatchLength = static_cast<std::uint16_t>(best >> 12);
    f.MatchOffset = static_cast<std::uint16_t>(RingMask - (best & RingMask));
  } else {
    f.MatchLength = 0;
  }
}

void TreeAdd(MatchFinder& f, std::uint16_t r) {
  if (Hinted(f, r) && ReplaceHinted(f, r) != TreeNil) [[unlikely]]
    return;
  std::size_t p = StartInsertion(f, r);
  if (p == TreeNil) return;
  const std::uint8_t* const key = &f.Window[r];
  const FrontOrder16 keyOrder = LoadFrontOrder16(key + 1);
  std::size_t landing;
  for (std::size_t next; (next = NextNode(f, key, keyOrder, p, landing)) != TreeNil;) p = next;
  Land(f, r, p, landing);
}

// Both descents advance in one loop, so the latency of one step's loads and
// comparison overlaps with the other's, until one of them lands; the other
// goes on alone, at the cost of a single descent.  Nothing is written
// before both have landed, and the trees differ, so each descent sees its
// tree exactly as it would alone.
void TreeAddPair(MatchFinder& f, std::uint16_t a, std::uint16_t b) {
  if (Hinted(f, a) && ReplaceHinted(f, a) != TreeNil) [[unlikely]] {  // b may be hinted next
    TreeAdd(f, b);
    return;
  }
  std::size_t nodeA = StartInsertion(f, a);
  std::size_t nodeB = StartInsertion(f, b);
  if (nodeA == TreeNil || nodeB == TreeNil) {  // one of them went into an empty tree
    if (nodeA != TreeNil) TreeAdd(f, a);
    if (nodeB != TreeNil) TreeAdd(f, b);
    return;
  }
  const std::uint8_t* const keyA = &f.Window[a];
  const std::uint8_t* const keyB = &f.Window[b];
  const FrontOrder16 orderA = LoadFrontOrder16(keyA + 1);
  const FrontOrder16 orderB = LoadFrontOrder16(keyB + 1);
  std::size_t landingA;
  std::size_t landingB;
  std::size_t nextA;
  std::size_t nextB;
  for (;;) {
    nextA = NextNode(f, keyA, orderA, nodeA, landingA);
    nextB = NextNode(f, keyB, orderB, nodeB, landingB);
    if (((nextA | nextB) & TreeNil) != 0) break;  // nodes lie below TreeNil, a single bit
    nodeA = nextA;
    nodeB = nextB;
  }
  for (; nextA != TreeNil; nextA = NextNode(f, keyA, orderA, nodeA, landingA)) nodeA = nextA;
  for (; nextB != TreeNil; nextB = NextNode(f, keyB, orderB, nodeB, landingB)) nodeB = nextB;
  Land(f, a, nodeA, landingA);
  Land(f, b, nodeB, landingB);
}

// Splices p out of its tree: a node with at most one child gives its place
// to that child (or to no node), one with two children to its in-order
// predecessor.  Which case holds is data, so the common ones share one path
// and the case goes into the indices of its stores, as in ReplaceChild:
// only the walk down to a predecessor below p's smaller child jumps, and
// its first steps do not.
void TreeRemove(MatchFinder& f, std::uint16_t p) {
  const std::uint16_t parent = f.TreeParent[p];
  if (parent == TreeNil) return;
  const std::uint16_t smaller = f.TreeLeft[p];
  const std::uint16_t larger = f.TreeRight[p];
  // TreeNil is one bit that no node has: both links are nodes exactly when
  // their OR lacks it, and otherwise the exclusive or of both links and
  // TreeNil is the one node among them, or TreeNil.  The walk is needed
  // exactly when the smaller child's larger link is a node too (read from
  // the scratch slot when there is no smaller child, and then not used).
  const bool twoChildren = ((smaller | larger) & TreeNil) == 0;
  const std::uint16_t smallerChildsLarger = f.TreeRight[smaller];
  auto q = static_cast<std::uint16_t>(Pick(twoChildren, smaller, smaller ^ larger ^ TreeNil));
  if (((smaller | larger | smallerChildsLarger) & TreeNil) == 0) {
    // The predecessor is the last node down the larger links from here,
    // most often within three of them: those three go by conditional
    // moves (past the last node they stay there), which costs less than
    // the mispredicted end of a loop; the loop takes the rest.
    q = smallerChildsLarger;
    for (int step = 0; step < 3; ++step) {
      const std::uint16_t below = f.TreeRight[q];
      q = static_cast<std::uint16_t>(Pick(below != TreeNil, below, q));
    }
    while (f.TreeRight[q] != TreeNil) q = f.TreeRight[q];
    // q is the in-order predecessor of p: unhook it, give it p's smaller side.
    const std::uint16_t qParent = f.TreeParent[q];
    const std::uint16_t qSmaller = f.TreeLeft[q];
    f.TreeRight[qParent] = qSmaller;
    f.TreeParent[qSmaller] = qParent;
    f.TreeLeft[q] = smaller;
    f.TreeParent[smaller] = q;
  }
  // With two children q takes p's larger side; else these go to the
  // scratch slot (q, a node or TreeNil, keeps its own links).
  f.TreeRight[Pick(twoChildren, q, TreeNil)] = larger;
  f.TreeParent[Pick(twoChildren, larger, TreeNil)] = q;
  f.TreeParent[q] = parent;
  ReplaceChild(f, parent, p, q);
  f.TreeParent[p] = TreeNil;
}

}  // namespace qv::engine
