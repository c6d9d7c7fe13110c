// Match finder: insertion with longest-match search, and removal.
//
// TreeInsert is one descent from the root: each step compares the new string
// with a node, records the match if it is the longest so far (or as long and
// nearer), and turns to the side the first differing byte points to.  It
// stops at an empty link (the new string becomes a leaf) or at a 60-byte
// match (the new string takes the older one's place).  TreeRemove splices a
// node out, replacing it by its in-order predecessor when it has two
// children.  Link updates are made in exactly the order that keeps the
// scratch slot 4096 the only place an empty link writes to.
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
// - Both links of the node are loaded alongside its bytes, and the side
//   chooses between the two values, not between two jumps.
// - The best match so far is one number, (length << 12) | (4095 - distance):
//   the larger number is the longer match, or the nearer of two as long, so
//   the tie rule is a maximum.  Candidates of 1 or 2 bytes take part too and
//   are dropped once at the end, which spares each step a data-decided test.
// - Inside a match only the last position's result codes anything, so the
//   others use TreeAdd, a descent without the bookkeeping, and go two at a
//   time (TreeAddPair) when their trees differ: two independent chains in
//   one loop overlap their latencies.
#include "engine/match_finder.h"

#include "engine/tree_search.h"

namespace qv::engine {
namespace {

using namespace tree_search;

// The finder's own window: the string at node p starts at Window + p.
struct WindowStrings {
  const std::uint8_t* window;
  const std::uint8_t* key;
  WindowStrings(const MatchFinder& f, std::uint16_t r) : window(f.Window.data()), key(window + r) {}
  const std::uint8_t* Node(std::size_t p) const { return window + p; }
};

}  // namespace

void ResetTree(MatchFinder& f) { ResetTrees(f); }

void TreeInsert(MatchFinder& f, std::uint16_t r) {
  const Match match = Insert(f, WindowStrings(f, r), r, f.MatchOffset);
  f.MatchLength = match.length;
  f.MatchOffset = match.offset;
}

void TreeAdd(MatchFinder& f, std::uint16_t r) { Add(f, WindowStrings(f, r), r); }

// Both descents advance in one loop, so the latency of one step's loads and
// comparison overlaps with the other's.  A descent that has landed goes on
// from TreeNil, whose own links are set to TreeNil here, so it stays there
// without a test in the other's chain, and its last real node is where it
// landed.  Nothing is written before both have landed, and the trees
// differ, so each descent sees its tree exactly as it would alone.
void TreeAddPair(MatchFinder& f, std::uint16_t a, std::uint16_t b) {
  const WindowStrings stringsA(f, a);
  const WindowStrings stringsB(f, b);
  std::size_t nodeA = StartInsertion(f, stringsA, a);
  std::size_t nodeB = StartInsertion(f, stringsB, b);
  if (nodeA == TreeNil || nodeB == TreeNil) {  // one of them went into an empty tree
    if (nodeA != TreeNil) TreeAdd(f, a);
    if (nodeB != TreeNil) TreeAdd(f, b);
    return;
  }
  f.TreeLeft[TreeNil] = TreeNil;
  f.TreeRight[TreeNil] = TreeNil;
  const std::uint64_t orderA = LoadFrontOrder(stringsA.key + 1);
  const std::uint64_t orderB = LoadFrontOrder(stringsB.key + 1);
  std::size_t landingA = nodeA;
  std::size_t landingB = nodeB;
  do {
    landingA = Pick(nodeA != TreeNil, nodeA, landingA);
    landingB = Pick(nodeB != TreeNil, nodeB, landingB);
    nodeA = NextNode(f, stringsA, orderA, nodeA);
    nodeB = NextNode(f, stringsB, orderB, nodeB);
  } while ((nodeA & nodeB) != TreeNil);  // nodes lie below TreeNil, a power of two
  Land(f, stringsA, a, landingA);
  Land(f, stringsB, b, landingB);
}

void TreeRemove(MatchFinder& f, std::uint16_t p) { Remove(f, p); }

}  // namespace qv::engine
