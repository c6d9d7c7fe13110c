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

// --- matches made by the pack driver -------------------------------------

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
