// The match finder: tree shapes after insertion and removal, the tie and
// replacement rules, a brute-force check of the longest match under random
// use, and the matches the pack driver makes of characteristic inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/match_finder.h"
#include "engine_test_support.h"

namespace qv::engine {
namespace {

using testing::Bytes;
using testing::Literal;
using testing::Match;
using testing::Token;

std::unique_ptr<MatchFinder> EmptyFinder() {
  auto finder = std::make_unique<MatchFinder>();
  ResetTree(*finder);
  return finder;
}

// Writes `text` at window position p (the rest of the 60 bytes stay zero).
void Put(MatchFinder& f, std::uint16_t p, std::string_view text) {
  std::copy(text.begin(), text.end(), f.Window.begin() + p);
}

std::uint16_t RootOf(std::uint8_t firstByte) { return static_cast<std::uint16_t>(FirstTreeRoot + firstByte); }

// Bytes 1..59 of the string at p, the tree's sort key.
std::string Key(const MatchFinder& f, std::uint16_t p) {
  return std::string(f.Window.begin() + p + 1, f.Window.begin() + p + LookAhead);
}

// Walks one tree in order, checking order and parent links; returns the nodes.
void CollectInOrder(const MatchFinder& f, std::uint16_t node, std::uint16_t parent, std::vector<std::uint16_t>& out) {
  if (node == TreeNil) return;
  ASSERT_LT(node, RingSize);
  ASSERT_EQ(f.TreeParent[node], parent) << "parent link of " << node;
  CollectInOrder(f, f.TreeLeft[node], node, out);
  out.push_back(node);
  CollectInOrder(f, f.TreeRight[node], node, out);
}

std::vector<std::uint16_t> TreeInOrder(const MatchFinder& f, std::uint8_t firstByte) {
  std::vector<std::uint16_t> nodes;
  CollectInOrder(f, f.TreeRight[RootOf(firstByte)], RootOf(firstByte), nodes);
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    EXPECT_LT(Key(f, nodes[i - 1]), Key(f, nodes[i])) << "tree " << int(firstByte) << " out of order";
  }
  for (const auto n : nodes) EXPECT_EQ(f.Window[n], firstByte);
  return nodes;
}

TEST(MatchFinder, FirstInsertBecomesLargerChildOfRoot) {
  auto f = EmptyFinder();
  Put(*f, 100, "kxyz");
  f->MatchLength = 7;
  TreeInsert(*f, 100);
  EXPECT_EQ(f->TreeRight[RootOf('k')], 100);
  EXPECT_EQ(f->TreeParent[100], RootOf('k'));
  EXPECT_EQ(f->TreeLeft[100], TreeNil);
  EXPECT_EQ(f->TreeRight[100], TreeNil);
  EXPECT_EQ(f->MatchLength, 0);
}

TEST(MatchFinder, TwoSharedBytesAreNoMatchAndKeepTheOldOffset) {
  auto f = EmptyFinder();
  Put(*f, 10, "kaX");
  Put(*f, 20, "kaY");
  TreeInsert(*f, 10);
  f->MatchOffset = 1234;
  TreeInsert(*f, 20);
  EXPECT_EQ(f->MatchLength, 0);
  EXPECT_EQ(f->MatchOffset, 1234);
}

TEST(MatchFinder, EqualLengthsGoToTheNearerCandidateInEitherOrder) {
  // Both candidates share "kab" with the new string; the one at 2900 is
  // nearer to 3000 than the one at 100.
  for (const bool nearFirst : {false, true}) {
    auto f = EmptyFinder();
    Put(*f, 100, "kabA");
    Put(*f, 2900, "kabZ");
    Put(*f, 3000, "kabM");
    TreeInsert(*f, nearFirst ? 2900 : 100);
    TreeInsert(*f, nearFirst ? 100 : 2900);
    TreeInsert(*f, 3000);
    EXPECT_EQ(f->MatchLength, 3) << "near first: " << nearFirst;
    EXPECT_EQ(f->MatchOffset, 3000 - 2900 - 1) << "near first: " << nearFirst;
  }
}

TEST(MatchFinder, LongerMatchWinsOverNearerShorterOne) {
  auto f = EmptyFinder();
  Put(*f, 100, "kabcdQ");
  Put(*f, 2900, "kabZ");
  Put(*f, 3000, "kabcdE");
  TreeInsert(*f, 2900);  // met first on the descent, 3 bytes shared
  TreeInsert(*f, 100);   // met second, 5 bytes shared
  TreeInsert(*f, 3000);
  EXPECT_EQ(f->MatchLength, 5);
  EXPECT_EQ(f->MatchOffset, 3000 - 100 - 1);
}

TEST(MatchFinder, FullLengthMatchReplacesTheOlderString) {
  auto f = EmptyFinder();
  const std::string same = "k" + std::string(59, 'q');
  Put(*f, 500, "kM");
  Put(*f, 600, same);
  Put(*f, 700, "kA");
  Put(*f, 800, "kz");
  Put(*f, 900, same);
  for (const std::uint16_t p : {500, 600, 700, 800}) TreeInsert(*f, p);
  const std::uint16_t left600 = f->TreeLeft[600];
  const std::uint16_t right600 = f->TreeRight[600];
  TreeInsert(*f, 900);
  EXPECT_EQ(f->MatchLength, 60);
  EXPECT_EQ(f->MatchOffset, 900 - 600 - 1);
  EXPECT_EQ(f->TreeParent[600], TreeNil) << "the older string left its tree";
  EXPECT_EQ(f->TreeParent[900], 500);
  EXPECT_EQ(f->TreeRight[500], 900);
  EXPECT_EQ(f->TreeLeft[900], left600);
  EXPECT_EQ(f->TreeRight[900], right600);
  const auto before = TreeInOrder(*f, 'k');
  EXPECT_EQ(before, (std::vector<std::uint16_t>{700, 500, 900, 800}));
  TreeRemove(*f, 600);  // in no tree: nothing happens
  EXPECT_EQ(TreeInOrder(*f, 'k'), before);
}

// A tree of 'k' strings ordered by their second byte: M at the top with
// smaller child F and larger child T; F with smaller child B and larger
// child H; in one case H with a smaller child G.
struct RemovalFixture {
  std::unique_ptr<MatchFinder> f = EmptyFinder();
  static constexpr std::uint16_t M = 100, F = 200, T = 300, B = 400, H = 500, G = 600;
  explicit RemovalFixture(bool withH, bool withG) {
    Put(*f, M, "kM");
    Put(*f, F, "kF");
    Put(*f, T, "kT");
    Put(*f, B, "kB");
    Put(*f, H, "kH");
    Put(*f, G, "kG");
    for (const std::uint16_t p : {M, F, T, B}) TreeInsert(*f, p);
    if (withH) TreeInsert(*f, H);
    if (withG) TreeInsert(*f, G);
  }
};

TEST(MatchFinder, RemovingNodeWhoseSmallerChildHasNoLargerChild) {
  RemovalFixture t(false, false);
  TreeRemove(*t.f, t.M);
  const MatchFinder& f = *t.f;
  EXPECT_EQ(f.TreeRight[RootOf('k')], t.F) << "the smaller child takes the place";
  EXPECT_EQ(f.TreeLeft[t.F], t.B) << "and keeps its own smaller subtree";
  EXPECT_EQ(f.TreeRight[t.F], t.T);
  EXPECT_EQ(f.TreeParent[t.M], TreeNil);
  EXPECT_EQ(TreeInOrder(f, 'k'), (std::vector<std::uint16_t>{t.B, t.F, t.T}));
}

TEST(MatchFinder, RemovingNodeTakesLargestOfSmallerSubtree) {
  for (const bool withG : {false, true}) {
    RemovalFixture t(true, withG);
    TreeRemove(*t.f, t.M);
    const MatchFinder& f = *t.f;
    EXPECT_EQ(f.TreeRight[RootOf('k')], t.H) << "the predecessor takes the place";
    EXPECT_EQ(f.TreeLeft[t.H], t.F);
    EXPECT_EQ(f.TreeRight[t.H], t.T);
    EXPECT_EQ(f.TreeRight[t.F], withG ? t.G : TreeNil) << "its smaller subtree takes its former place";
    std::vector<std::uint16_t> expected{t.B, t.F};
    if (withG) expected.push_back(t.G);
    expected.insert(expected.end(), {t.H, t.T});
    EXPECT_EQ(TreeInOrder(f, 'k'), expected);
  }
}

TEST(MatchFinder, RemovingLeavesAndOneChildNodesKeepsOrder) {
  RemovalFixture t(true, true);
  for (const std::uint16_t p : {t.T, t.B, t.F, t.G, t.M, t.H}) {
    TreeRemove(*t.f, p);
    EXPECT_EQ(t.f->TreeParent[p], TreeNil);
    TreeInOrder(*t.f, 'k');
  }
  EXPECT_EQ(t.f->TreeRight[RootOf('k')], TreeNil);
}

// Random windows over a small alphabet (long shared prefixes, many ties and
// full-length duplicates), random insertions and removals: the reported
// length is the longest shared prefix with any string in the tree, the
// reported distance points at a string sharing exactly that much, and the
// trees stay ordered with correct parent links.
TEST(MatchFinder, ReportsTheLongestMatchInTheTree) {
  std::mt19937 random(11);
  for (int round = 0; round < 6; ++round) {
    auto f = EmptyFinder();
    const unsigned alphabet = 2 + round % 3;
    for (std::size_t i = 0; i < WindowBytes; ++i) f->Window[i] = static_cast<std::uint8_t>('a' + random() % alphabet);
    std::set<std::uint16_t> inTree;
    auto shared = [&](std::uint16_t a, std::uint16_t b) {
      unsigned n = 0;
      while (n < LookAhead && f->Window[a + n] == f->Window[b + n]) ++n;
      return n;
    };
    for (int op = 0; op < 3000; ++op) {
      const auto r = static_cast<std::uint16_t>(random() % RingSize);
      if (inTree.count(r) != 0 || random() % 4 == 0) {
        TreeRemove(*f, r);
        inTree.erase(r);
        continue;
      }
      unsigned longest = 0;
      for (const auto p : inTree) longest = std::max(longest, shared(r, p));
      if (longest <= MatchThreshold) longest = 0;
      TreeInsert(*f, r);
      ASSERT_EQ(f->MatchLength, longest) << "round " << round << " op " << op;
      if (longest > 0) {
        const auto source = static_cast<std::uint16_t>((r - f->MatchOffset - 1) & RingMask);
        ASSERT_EQ(shared(r, source), longest);
        if (longest == LookAhead) inTree.erase(source);
      }
      inTree.insert(r);
    }
    std::set<std::uint16_t> found;
    for (unsigned k = 0; k < 256; ++k) {
      for (const auto n : TreeInOrder(*f, static_cast<std::uint8_t>(k))) found.insert(n);
    }
    EXPECT_EQ(found, inTree);
  }
}

// The link arrays of the ring positions and roots (slot 4096, the scratch
// slot of empty links, left out).
struct TreeLinks {
  std::vector<std::uint16_t> left, right, parent;
  bool operator==(const TreeLinks&) const = default;
};

TreeLinks LinksOf(const MatchFinder& f) {
  TreeLinks links;
  links.left.assign(f.TreeLeft.begin(), f.TreeLeft.begin() + RingSize);
  links.right.assign(f.TreeRight.begin(), f.TreeRight.begin() + RingSize);
  links.right.insert(links.right.end(), f.TreeRight.begin() + FirstTreeRoot, f.TreeRight.end());
  links.parent.assign(f.TreeParent.begin(), f.TreeParent.begin() + RingSize);
  return links;
}

// Two finders over the same random window, for comparing two ways of
// building the same trees.
struct TwinFinders {
  std::unique_ptr<MatchFinder> a = EmptyFinder();
  std::unique_ptr<MatchFinder> b = EmptyFinder();
  TwinFinders(std::mt19937& random, unsigned alphabet) {
    for (std::size_t i = 0; i < WindowBytes; ++i) {
      a->Window[i] = b->Window[i] = static_cast<std::uint8_t>('a' + random() % alphabet);
    }
  }
};

// TreeAdd builds exactly the trees TreeInsert builds (60-byte replacements
// included) and leaves the last result alone.
TEST(MatchFinder, AddBuildsTheSameTreesAsInsertWithoutAResult) {
  std::mt19937 random(5);
  for (const unsigned alphabet : {2u, 3u, 26u}) {
    TwinFinders t(random, alphabet);
    for (int op = 0; op < 4000; ++op) {
      const auto r = static_cast<std::uint16_t>(random() % RingSize);
      if (t.a->TreeParent[r] != TreeNil || random() % 4 == 0) {
        TreeRemove(*t.a, r);
        TreeRemove(*t.b, r);
        continue;
      }
      t.b->MatchLength = 77;
      t.b->MatchOffset = 4321;
      TreeInsert(*t.a, r);
      TreeAdd(*t.b, r);
      ASSERT_EQ(t.b->MatchLength, 77);
      ASSERT_EQ(t.b->MatchOffset, 4321);
    }
    EXPECT_TRUE(LinksOf(*t.a) == LinksOf(*t.b)) << "alphabet " << alphabet;
  }
}

// TreeAddPair of two strings of different trees is TreeAdd of one, then of
// the other, whether the trees are empty, small or deep, and whether the
// strings replace older equal ones.
TEST(MatchFinder, AddPairIsTwoAddsInOrder) {
  std::mt19937 random(6);
  for (const unsigned alphabet : {2u, 4u, 26u}) {
    TwinFinders t(random, alphabet);
    int pairs = 0;
    for (int op = 0; op < 6000; ++op) {
      const auto a = static_cast<std::uint16_t>(random() % RingSize);
      const auto b = static_cast<std::uint16_t>(random() % RingSize);
      if (random() % 3 == 0) {
        TreeRemove(*t.a, a);
        TreeRemove(*t.b, a);
        continue;
      }
      if (a == b || t.a->Window[a] == t.a->Window[b] || t.a->TreeParent[a] != TreeNil ||
          t.a->TreeParent[b] != TreeNil) {
        continue;
      }
      TreeAdd(*t.a, a);
      TreeAdd(*t.a, b);
      TreeAddPair(*t.b, a, b);
      ++pairs;
      ASSERT_TRUE(LinksOf(*t.a) == LinksOf(*t.b)) << "alphabet " << alphabet << " op " << op;
    }
    EXPECT_GT(pairs, 500) << "alphabet " << alphabet;
  }
}

// A hint at a string that differs from the new one in a single byte, or
// that has left its tree, is not taken: the new string goes where the
// descent puts it.  A hint at an equal string in a tree is taken.
TEST(MatchFinder, AHintIsTakenOnlyForAnEqualStringInATree) {
  const struct {
    unsigned differingByte;  // 60: the two agree in all 60 bytes
    bool hintedLeftItsTree;
    unsigned length;  // of the match TreeInsert reports
  } cases[] = {{1, false, 0},   {2, false, 0},   {7, false, 7},   {8, false, 8},   {9, false, 9},
               {31, false, 31}, {47, false, 47}, {48, false, 48}, {51, false, 51}, {52, false, 52},
               {56, false, 56}, {59, false, 59}, {60, false, 60}, {60, true, 0}};
  for (const auto& c : cases) {
    auto f = EmptyFinder();
    constexpr std::uint16_t hinted = 1000, other = 2000, r = 3000;
    std::string text = "k";
    for (unsigned i = 1; i < LookAhead; ++i) text += static_cast<char>('A' + i % 26);
    Put(*f, hinted, text);
    Put(*f, other, "kz");
    std::string changed = text;
    if (c.differingByte < LookAhead) changed[c.differingByte] = 'a';
    Put(*f, r, changed + "Q");
    TreeInsert(*f, hinted);
    TreeInsert(*f, other);
    if (c.hintedLeftItsTree) TreeRemove(*f, hinted);
    f->HintPosition = r;
    f->HintNode = hinted;
    TreeInsert(*f, r);
    const auto expectedOffset = static_cast<std::uint16_t>(r - hinted - 1);
    EXPECT_EQ(f->MatchLength, c.length) << "byte " << c.differingByte;
    if (c.length != 0) {
      EXPECT_EQ(f->MatchOffset, expectedOffset) << "byte " << c.differingByte;
    }
    const bool replaced = c.differingByte == LookAhead && !c.hintedLeftItsTree;
    EXPECT_EQ(f->TreeParent[hinted] == TreeNil, replaced || c.hintedLeftItsTree) << "byte " << c.differingByte;
    std::vector<std::uint16_t> expected{r, other};
    if (!replaced && !c.hintedLeftItsTree) expected.insert(expected.begin(), hinted);  // its byte 'A'.. < 'a
    EXPECT_EQ(TreeInOrder(*f, 'k'), expected) << "byte " << c.differingByte;
  }
}

// A string that equals, in all 60 bytes, the one after the last replaced
// string goes in without a descent; it must leave the trees and the match
// the descent leaves.  The window repeats a short period with a few
// changed bytes, so most insertions replace an equal string and the hint
// is often right, sometimes wrong (a changed byte in either string) and
// sometimes stale (the hinted string has left its tree).  The twin finder
// forgets every hint before it inserts, so it always descends.
TEST(MatchFinder, HintedReplacementsLeaveTheTreesOfTheDescent) {
  std::mt19937 random(8);
  for (const unsigned period : {1u, 3u, 7u}) {
    TwinFinders t(random, 2);
    for (std::size_t i = 0; i < WindowBytes; ++i) {
      const bool changed = random() % 97 == 0;
      t.a->Window[i] = t.b->Window[i] = static_cast<std::uint8_t>(changed ? 'z' : 'a' + i % period);
    }
    int hinted = 0;
    for (unsigned step = 0; step < 3 * RingSize; ++step) {
      const auto r = static_cast<std::uint16_t>(step % RingSize);
      const auto old = static_cast<std::uint16_t>((r + RingSize - 2000) & RingMask);
      TreeRemove(*t.a, old);
      TreeRemove(*t.b, old);
      if (random() % 50 == 0) {  // an earlier string leaves early: a hint at it goes stale
        const auto early = static_cast<std::uint16_t>((r + RingSize - 1 - random() % 300) & RingMask);
        TreeRemove(*t.a, early);
        TreeRemove(*t.b, early);
      }
      TreeRemove(*t.a, r);  // r goes in again on later rounds
      TreeRemove(*t.b, r);
      const std::uint16_t hintNode = t.a->HintNode;
      const bool wasHinted = t.a->HintPosition == r && t.a->TreeParent[hintNode] != TreeNil;
      t.b->HintPosition = TreeNil;
      switch (step % 3) {
        case 0:
          TreeInsert(*t.a, r);
          TreeInsert(*t.b, r);
          ASSERT_EQ(t.a->MatchLength, t.b->MatchLength) << "period " << period << " step " << step;
          ASSERT_EQ(t.a->MatchOffset, t.b->MatchOffset) << "period " << period << " step " << step;
          break;
        case 1:
          TreeAdd(*t.a, r);
          TreeAdd(*t.b, r);
          break;
        default: {
          // A pair with a string of another tree, which the hint never names.
          const auto other = static_cast<std::uint16_t>((r + 2048) & RingMask);
          if (t.a->Window[other] == t.a->Window[r] || t.a->TreeParent[other] != TreeNil) {
            TreeAdd(*t.a, r);
            TreeAdd(*t.b, r);
          } else {
            TreeAddPair(*t.a, r, other);
            TreeAddPair(*t.b, r, other);
          }
        }
      }
      if (wasHinted && t.a->TreeParent[hintNode] == TreeNil) ++hinted;  // r took the hinted string's place
      ASSERT_TRUE(LinksOf(*t.a) == LinksOf(*t.b)) << "period " << period << " step " << step;
    }
    EXPECT_GT(hinted, 1000) << "period " << period;
  }
}

// The trees and matches as plainly as they can be made: byte by byte, one
// link at a time, over the window of the finder under test.
struct PlainTrees {
  std::vector<std::uint16_t> left, right, parent;
  std::uint16_t length = 0;
  std::uint16_t offset = 0;
  const std::uint8_t* w;

  // Starts from the finder's trees (and the links it has not cleared).
  explicit PlainTrees(const MatchFinder& f)
      : left(f.TreeLeft.begin(), f.TreeLeft.end()),
        right(f.TreeRight.begin(), f.TreeRight.end()),
        parent(f.TreeParent.begin(), f.TreeParent.end()),
        w(f.Window.data()) {}

  void SetChild(std::uint16_t of, std::uint16_t old, std::uint16_t now) {
    if (right[of] == old) {
      right[of] = now;
    } else {
      left[of] = now;
    }
  }

  void Insert(std::uint16_t r) {
    std::uint16_t p = RootOf(w[r]);
    bool larger = true;
    left[r] = right[r] = TreeNil;
    length = 0;
    for (;;) {
      std::uint16_t& link = larger ? right[p] : left[p];
      if (link == TreeNil) {
        link = r;
        parent[r] = p;
        return;
      }
      p = link;
      unsigned i = 1;
      while (i < LookAhead && w[p + i] == w[r + i]) ++i;
      larger = w[r + i] > w[p + i];
      if (i <= MatchThreshold) continue;
      const auto d = static_cast<std::uint16_t>(((r - p) & RingMask) - 1);
      if (i > length) {
        offset = d;
        length = static_cast<std::uint16_t>(i);
        if (length == LookAhead) {
          parent[r] = parent[p];
          left[r] = left[p];
          right[r] = right[p];
          parent[left[p]] = r;
          parent[right[p]] = r;
          SetChild(parent[p], p, r);
          parent[p] = TreeNil;
          return;
        }
      } else if (i == length && d < offset) {
        offset = d;
      }
    }
  }

  void Remove(std::uint16_t p) {
    if (parent[p] == TreeNil) return;
    std::uint16_t q;
    if (right[p] == TreeNil) {
      q = left[p];
    } else if (left[p] == TreeNil) {
      q = right[p];
    } else {
      q = left[p];
      if (right[q] != TreeNil) {
        while (right[q] != TreeNil) q = right[q];
        right[parent[q]] = left[q];
        parent[left[q]] = parent[q];
        left[q] = left[p];
        parent[left[p]] = q;
      }
      right[q] = right[p];
      parent[right[p]] = q;
    }
    parent[q] = parent[p];
    SetChild(parent[p], p, q);
    parent[p] = TreeNil;
  }

  TreeLinks Links() const {
    TreeLinks links;
    links.left.assign(left.begin(), left.begin() + RingSize);
    links.right.assign(right.begin(), right.begin() + RingSize);
    links.right.insert(links.right.end(), right.begin() + FirstTreeRoot, right.end());
    links.parent.assign(parent.begin(), parent.begin() + RingSize);
    return links;
  }
};

// Deep trees of similar strings, where many steps of a descent agree in
// their first eight bytes and are decided by the comparison past them,
// the part of a descent most open to shortcuts.  One that starts such a
// comparison a byte too late (say, from a shared prefix wrongly proven)
// skips the byte that decides a side or a length, and the trees or the
// match part from the plain ones.  Each window is made of strings that
// share long, varying prefixes: indented lines of a few words, strings of
// one letter with another at a few places, and lines that differ only
// past their first 20 bytes.
TEST(MatchFinder, DeepSimilarStringsBuildThePlainTreesAndMatches) {
  // Byte i of a window; `column` counts the bytes since the last line end.
  const struct {
    const char* name;
    unsigned (*byte)(std::mt19937&, std::size_t, unsigned column);
  } windows[] = {
      {"indented lines",
       [](std::mt19937& random, std::size_t i, unsigned column) -> unsigned {
         const unsigned indent = 4 * (i / 300 % 12) + i / 97 % 2;  // changes every few lines
         return column < indent ? ' ' : (random() % 9 == 0 ? '\n' : "ab(); "[random() % 6]);
       }},
      {"one letter, others at a few places",
       [](std::mt19937& random, std::size_t, unsigned) -> unsigned {
         return random() % 23 == 0 ? 'b' + random() % 2 : ' ';
       }},
      {"lines that differ past byte 20",
       [](std::mt19937& random, std::size_t i, unsigned) -> unsigned {
         return i % 40 < 21 ? "#define  ALIGNMENT_OF"[i % 40] : "AB"[random() % 2];
       }},
  };
  std::mt19937 random(23);
  for (const auto& window : windows) {
    auto f = EmptyFinder();
    unsigned column = 0;
    for (std::size_t i = 0; i < WindowBytes; ++i) {
      f->Window[i] = static_cast<std::uint8_t>(window.byte(random, i, column));
      column = f->Window[i] == '\n' ? 0 : column + 1;
    }
    PlainTrees plain(*f);
    int deepMatches = 0;
    for (int op = 0; op < 12000; ++op) {
      const auto r = static_cast<std::uint16_t>(random() % RingSize);
      const auto other = static_cast<std::uint16_t>(random() % RingSize);
      if (f->TreeParent[r] != TreeNil || random() % 5 == 0) {
        TreeRemove(*f, r);
        plain.Remove(r);
      } else if (op % 3 == 0) {
        TreeInsert(*f, r);
        plain.Insert(r);
        ASSERT_EQ(f->MatchLength, plain.length) << window.name << ", op " << op;
        if (plain.length != 0) {
          ASSERT_EQ(f->MatchOffset, plain.offset) << window.name << ", op " << op;
        }
        deepMatches += plain.length > 16;
      } else if (op % 3 == 1 || f->Window[other] == f->Window[r] || f->TreeParent[other] != TreeNil) {
        TreeAdd(*f, r);
        plain.Insert(r);
      } else {
        TreeAddPair(*f, r, other);
        plain.Insert(r);
        plain.Insert(other);
      }
      ASSERT_TRUE(LinksOf(*f) == plain.Links()) << window.name << ", op " << op;
    }
    EXPECT_GT(deepMatches, 300) << window.name;
  }
}

// --- matches made by the pack driver -------------------------------------

// The trees the pack driver leaves, against the plain schedule: the 61
// first insertions, then per position one removal, one byte and one
// TreeInsert, the tail part without bytes.  The driver adds the strings
// inside a match without their results, two at a time and sometimes one
// position late; none of that may change a tree.
TEST(PackMatches, DriverBuildsTheTreesOfOneInsertionPerPosition) {
  Bytes runs;
  for (int i = 0; i < 400; ++i) runs.insert(runs.end(), static_cast<std::size_t>(1 + i % 90), "ab c"[i % 4]);
  const Bytes inputs[] = {testing::ReadFile(testing::DataPath("corpus/kppkn.gtb")),
                          testing::ReadFile(testing::DataPath("corpus/plrabn12.txt")), runs,
                          testing::RandomBytes(9000, 4, 3)};
  for (const Bytes& input : inputs) {
    auto engine = testing::FreshEngine();
    testing::PackWith(*engine, input, static_cast<std::int32_t>(input.size()));

    auto plain = EmptyFinder();
    MatchFinder& f = *plain;
    constexpr std::uint16_t start = RingSize - LookAhead;
    std::fill(f.Window.begin(), f.Window.begin() + start, ' ');
    std::size_t next = 0;
    std::uint16_t ahead = 0;
    while (ahead < LookAhead && next < input.size()) f.Window[start + ahead++] = input[next++];
    std::uint16_t store = 0;
    std::uint16_t code = start;
    for (std::uint16_t i = 1; i <= LookAhead; ++i) TreeInsert(f, static_cast<std::uint16_t>(code - i));
    TreeInsert(f, code);
    while (ahead > 0) {
      std::uint16_t length = std::min(f.MatchLength, ahead);
      if (length <= MatchThreshold) length = 1;
      for (std::uint16_t k = 0; k < length; ++k) {
        TreeRemove(f, store);
        if (next < input.size()) {
          f.Window[store] = input[next++];
          if (store < MirrorBytes) f.Window[RingSize + store] = f.Window[store];
        } else {
          --ahead;
        }
        store = (store + 1) & RingMask;
        code = (code + 1) & RingMask;
        if (ahead != 0) TreeInsert(f, code);
      }
    }
    EXPECT_TRUE(LinksOf(engine->finder) == LinksOf(f)) << "input of " << input.size() << " bytes";
    EXPECT_TRUE(std::equal(f.Window.begin(), f.Window.begin() + WindowBytes - 1, engine->finder.Window.begin()));
  }
}

std::vector<Token> PackedTokens(const Bytes& input) {
  return testing::WithoutPositions(testing::TraceTokens(testing::Pack(input).stream));
}

TEST(PackMatches, EqualBytesCopyThemselvesAtDistanceCodeZero) {
  std::vector<Token> expected{Literal('x')};
  for (int i = 0; i < 16; ++i) expected.push_back(Match(60, 0));
  expected.push_back(Match(39, 0));
  EXPECT_EQ(PackedTokens(Bytes(1000, 'x')), expected);
}

TEST(PackMatches, LeadingBlanksMatchTheBlankFilledWindow) {
  const auto tokens = PackedTokens(Bytes(60, ' '));
  ASSERT_FALSE(tokens.empty());
  EXPECT_EQ(tokens.front(), Match(60, 59));
  EXPECT_EQ(PackedTokens(testing::FromText("   abc")).front(), Match(3, 0));
}

// "QUICKBROWN" again after a filler of '.' bytes, so that its second copy
// begins `distance` bytes after the first.
Bytes RepeatAtDistance(std::size_t distance) {
  const std::string word = "QUICKBROWN";
  Bytes input(word.begin(), word.end());
  input.resize(distance, '.');
  input.insert(input.end(), word.begin(), word.end());
  input.resize(input.size() + 20, '.');
  return input;
}

TEST(PackMatches, FindsStringsUpTo4036BytesBack) {
  const struct {
    std::size_t distance;
    bool found;
  } cases[] = {{4035, true}, {4036, true}, {4037, false}, {4100, false}};
  for (const auto& c : cases) {
    const auto tokens = PackedTokens(RepeatAtDistance(c.distance));
    std::size_t position = 0;
    const Token* second = nullptr;
    for (const auto& t : tokens) {
      if (position == c.distance) second = &t;
      EXPECT_LE(t.offset, 4035) << "distance " << c.distance;
      position += t.length;
    }
    ASSERT_NE(second, nullptr) << "no token starts at the second copy, distance " << c.distance;
    if (c.found) {
      EXPECT_TRUE(second->match) << "distance " << c.distance;
      EXPECT_EQ(second->offset, c.distance - 1);
      EXPECT_GE(second->length, 10);
    } else {
      EXPECT_EQ(*second, Literal('Q')) << "distance " << c.distance;
    }
  }
}

TEST(PackMatches, MirrorRepeatsTheStartOfTheRing) {
  auto engine = testing::FreshEngine();
  const Bytes input = testing::RandomBytes(5000, 3);
  testing::PackWith(*engine, input, static_cast<std::int32_t>(input.size()));
  const auto& w = engine->finder.Window;
  for (unsigned i = 0; i < MirrorBytes; ++i) {
    EXPECT_EQ(w[RingSize + i], w[i]) << "mirror of position " << i;
    // The first 60 bytes went to 4036..4095, then byte 60 + k to position
    // k mod 4096: position i last received byte 60 + 4096 + i.
    EXPECT_EQ(w[i], input[LookAhead + RingSize + i]);
  }
}

}  // namespace
}  // namespace qv::engine
