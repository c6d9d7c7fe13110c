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
#include "engine/match_finder.h"

#include <bit>
#include <cstring>

namespace qv::engine {
namespace {

// Index (0..7) of the first byte, in memory order, at which two eight-byte
// loads differ; `diff` is their exclusive or and is not zero.
inline unsigned FirstDifferingByte(std::uint64_t diff) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<unsigned>(std::countr_zero(diff)) / 8;
  } else {
    return static_cast<unsigned>(std::countl_zero(diff)) / 8;
  }
}

// Number of leading bytes (1..60) that the strings at a and b share; their
// byte 0 is known to agree.  Reads up to a + 64 and b + 64.
inline unsigned SharedLength(const std::uint8_t* a, const std::uint8_t* b) {
  for (unsigned i = 1; i < LookAhead; i += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    if (x != y) {
      const unsigned shared = i + FirstDifferingByte(x ^ y);
      return shared < LookAhead ? shared : LookAhead;
    }
  }
  return LookAhead;
}

inline std::uint16_t DistanceCode(std::uint16_t r, std::uint16_t p) {
  return static_cast<std::uint16_t>(((r - p) & RingMask) - 1);
}

// r takes the place of p, whose string it equals in all 60 bytes.
void ReplaceNode(MatchFinder& f, std::uint16_t p, std::uint16_t r) {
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

}  // namespace

void ResetTree(MatchFinder& f) {
  for (unsigned root = FirstTreeRoot; root < FirstTreeRoot + TreeRootCount; ++root) {
    f.TreeRight[root] = TreeNil;
  }
  for (unsigned position = 0; position < RingSize; ++position) {
    f.TreeParent[position] = TreeNil;
  }
}

void TreeInsert(MatchFinder& f, std::uint16_t r) {
  const std::uint8_t* const key = &f.Window[r];
  std::uint16_t p = static_cast<std::uint16_t>(FirstTreeRoot + key[0]);
  bool larger = true;
  f.TreeLeft[r] = TreeNil;
  f.TreeRight[r] = TreeNil;
  f.MatchLength = 0;
  for (;;) {
    std::uint16_t& link = larger ? f.TreeRight[p] : f.TreeLeft[p];
    if (link == TreeNil) {
      link = r;
      f.TreeParent[r] = p;
      return;
    }
    p = link;
    const unsigned shared = SharedLength(key, &f.Window[p]);
    if (shared < LookAhead) {
      larger = key[shared] > f.Window[p + shared];
    }
    if (shared > MatchThreshold) {
      const std::uint16_t distance = DistanceCode(r, p);
      if (shared > f.MatchLength) {
        f.MatchOffset = distance;
        f.MatchLength = static_cast<std::uint16_t>(shared);
        if (shared == LookAhead) {
          ReplaceNode(f, p, r);
          return;
        }
      } else if (shared == f.MatchLength && distance < f.MatchOffset) {
        f.MatchOffset = distance;
      }
    }
  }
}

void TreeRemove(MatchFinder& f, std::uint16_t p) {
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

}  // namespace qv::engine
