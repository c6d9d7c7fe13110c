// The lanes of the parallel match finder and the coder behind them.
//
// A lane is a MatchFinder run by the single-thread finder's own functions,
// so its descents cost what they cost in one thread; what it adds per
// position is the byte its window takes (every lane stores every byte) and
// a look at the first bytes of the leaving and the new string to see
// whether their trees are the lane's.  Compared with the descents that is
// little, and it is why the lanes' total work grows only slowly with their
// number.
//
// Why that little is cheap.  Taken one position at a time it is two tests
// the data decide and a byte store per position, in every lane, most of
// them for strings of other lanes.  So a lane takes 64 positions at a time
// where it can: the bits of the strings that leave and enter its trees come
// first, eight bytes at a time where the lane holds one or two trees (the
// blank tree of indented text is a lane alone), and only the set bits cost
// a jump.  The bytes are stored in runs, each just before the insertion
// that may compare them, since a removal changes links only.  Removals,
// stores and insertions keep their order, so the trees go through exactly
// the states of the position-by-position schedule, which the edges of the
// input, of the ring and of each call still use.
#include "engine/lane_finder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>

#include "base/assert.h"
#include "engine/drivers.h"
#include "engine/huffman.h"
#include "engine/token_coder.h"

namespace qv::engine {
namespace {

constexpr std::uint8_t Blank = 32;

inline std::uint16_t RingPosition(std::int64_t position) {
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(position) & RingMask);
}

// The window takes a byte at ring position p, and its mirror copy.
inline void Store(MatchFinder& f, std::uint16_t p, std::uint8_t byte) {
  f.Window[p] = byte;
  if (p < MirrorBytes) f.Window[RingSize + p] = byte;
}

// The length of the match at `next` from `source`: their common prefix, at
// most `most` bytes, of which the first `known` are known to be shared.
// Stream positions below the input are the window's starting blanks;
// everything else is in the input ring, compared eight bytes at a time
// where neither string wraps around the ring's end.
std::uint16_t CommonPrefix(InputView input, std::int64_t next, std::int64_t source, std::int64_t known,
                           std::int64_t most) {
  const auto n = static_cast<std::size_t>(most);
  const std::uint64_t a = static_cast<std::uint64_t>(next) & input.mask;
  const std::uint64_t b = static_cast<std::uint64_t>(source) & input.mask;
  auto shared = static_cast<std::size_t>(known);
  if (source >= FirstInputPosition && a + n <= input.mask + 1 && b + n <= input.mask + 1) {
    for (; shared + 8 <= n; shared += 8) {
      std::uint64_t x = 0;
      std::uint64_t y = 0;
      std::memcpy(&x, input.bytes + a + shared, 8);
      std::memcpy(&y, input.bytes + b + shared, 8);
      if (x != y) {
        const std::uint64_t differ = x ^ y;
        const unsigned bit =
            std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ);
        return static_cast<std::uint16_t>(shared + bit / 8);
      }
    }
    while (shared < n && input.bytes[a + shared] == input.bytes[b + shared]) ++shared;
    return static_cast<std::uint16_t>(shared);
  }
  const auto at = [&](std::int64_t position) { return position < FirstInputPosition ? Blank : input.At(position); };
  while (shared < n &&
         input.At(next + static_cast<std::int64_t>(shared)) == at(source + static_cast<std::int64_t>(shared)))
    ++shared;
  return static_cast<std::uint16_t>(shared);
}

// The first bytes whose trees are the lane's: a table, and when the lane
// holds one or two trees (the blank tree of indented text is one lane alone)
// those bytes, which eight bytes at a time are cheaper to look for.
struct LaneTrees {
  std::array<std::uint8_t, TreeRootCount> isMine{};
  unsigned few = 0;  // how many trees, when at most FewTrees; else FewTrees + 1
  std::array<std::uint8_t, 2> bytes{};
};
constexpr unsigned FewTrees = 2;

LaneTrees TreesOfLane(const LanePlan& plan, unsigned laneIndex) {
  LaneTrees trees;
  for (unsigned c = 0; c < TreeRootCount; ++c) {
    if (plan.laneOfTree[c] != laneIndex) continue;
    trees.isMine[c] = 1;
    if (trees.few < FewTrees) trees.bytes[trees.few] = static_cast<std::uint8_t>(c);
    trees.few = std::min(trees.few + 1, FewTrees + 1);
  }
  return trees;
}

// Inserts the string at stream position i (ring position r) and records its
// match.
inline void InsertAndRecord(MatchFinder& f, std::uint16_t r, std::int64_t i, MatchRing matches) {
  TreeInsert(f, r);
  QV_ASSERT(f.MatchLength == 0 ||
            (f.MatchLength > MatchThreshold && f.MatchLength <= LookAhead && f.MatchOffset <= LargestLaneDistanceCode));
  const auto lengthClass =
      static_cast<LaneMatch>(std::min<unsigned>(f.MatchLength, LaneShortestLongMatch) - (MatchThreshold + 1));
  matches.At(i) =
      f.MatchLength == 0 ? NoLaneMatch : static_cast<LaneMatch>(lengthClass << LaneLengthShift | f.MatchOffset);
}

// One position of the schedule: the oldest string leaves, its ring position
// takes the byte 59 positions ahead (if there is one), and the string at the
// position goes in, each only where the tree is the lane's.
inline void RunStep(MatchFinder& f, const LaneTrees& trees, InputView input, std::int64_t i, std::int64_t inputEnd,
                    MatchRing matches) {
  if (i > FirstInputPosition) {
    const std::uint16_t leaving = RingPosition(i + InputAhead);
    if (trees.isMine[f.Window[leaving]] != 0) TreeRemove(f, leaving);
    if (i + InputAhead < inputEnd) Store(f, leaving, input.At(i + InputAhead));
  }
  const std::uint16_t r = RingPosition(i);
  if (trees.isMine[f.Window[r]] != 0) InsertAndRecord(f, r, i, matches);
}

// Positions taken as one chunk: one bit each in a 64-bit mask.
constexpr unsigned ChunkSteps = 64;
// A chunk's stores go to distinct ring positions, so none of them changes
// a byte that a removal of the same chunk reads to find its tree.
static_assert(ChunkSteps <= RingSize - LookAhead);
static_assert(ChunkSteps % 8 == 0);

// Whether the ChunkSteps positions from i can run as one chunk: all past the
// first input position and below `end`, every one storing a byte, and their
// stores, the bytes they take and the new strings' first bytes each one run
// without a wrap of the ring or the input, the stores clear of the mirror.
inline bool WholeChunk(std::int64_t i, std::int64_t end, std::int64_t inputEnd, InputView input) {
  const std::int64_t stores = i + InputAhead;
  const std::uint16_t ring = RingPosition(stores);
  return i > FirstInputPosition && i + ChunkSteps <= end && stores + ChunkSteps <= inputEnd && ring >= MirrorBytes &&
         ring + ChunkSteps <= RingSize &&
         (static_cast<std::uint64_t>(stores) & input.mask) + (ChunkSteps - 1) <= input.mask &&
         (static_cast<std::uint64_t>(i) & input.mask) + (ChunkSteps - 1) <= input.mask;
}

// Bit k of the result set where the word's byte k (in memory order) is
// `byte`, without a jump: a byte of x ^ byte is zero exactly there, and the
// high bits of the zero bytes, gathered by one multiplication, are the bits.
inline unsigned BytesEqual(std::uint64_t word, std::uint8_t byte) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7F;
  const std::uint64_t x = word ^ (byte * std::uint64_t{0x0101010101010101});
  const std::uint64_t zero = ~(((x & low7) + low7) | x) & ~low7;
  return static_cast<unsigned>(((zero >> 7) * std::uint64_t{0x0102040810204080}) >> 56);
}

// Bit k set where bytes[k] has its tree in the lane.
inline std::uint64_t ChunkMask(const LaneTrees& trees, const std::uint8_t* bytes) {
  std::uint64_t mask = 0;
  if (std::endian::native == std::endian::little && trees.few <= FewTrees) {
    for (unsigned k = 0; k < ChunkSteps; k += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes + k, 8);
      unsigned found = 0;
      for (unsigned t = 0; t < trees.few; ++t) found |= BytesEqual(word, trees.bytes[t]);
      mask |= std::uint64_t{found} << k;
    }
    return mask;
  }
  for (unsigned k = 0; k < ChunkSteps; ++k) mask |= std::uint64_t{trees.isMine[bytes[k]]} << k;
  return mask;
}

// The stores of a chunk's steps from..to-1: window[k] = bytes[k], eight at a
// time.  The steps before `from` are stored already, so a word takes the new
// bytes up to `to` and keeps the rest; no word reaches past the chunk.
inline void StoreSteps(std::uint8_t* window, const std::uint8_t* bytes, unsigned from, unsigned to) {
  for (unsigned word = from / 8 * 8; word < to; word += 8) {
    const unsigned taken = std::min(to - word, 8u);
    const std::uint64_t all = ~std::uint64_t{0};
    const std::uint64_t front =
        std::endian::native == std::endian::little ? all >> (64 - 8 * taken) : all << (64 - 8 * taken);
    std::uint64_t now = 0;
    std::uint64_t next = 0;
    std::memcpy(&now, window + word, 8);
    std::memcpy(&next, bytes + word, 8);
    now = (next & front) | (now & ~front);
    std::memcpy(window + word, &now, 8);
  }
}

// ChunkSteps positions from i, as RunStep takes them one by one, without a
// jump per position: the masks of the chunk's removals (the old bytes at the
// ring positions its stores overwrite) and insertions (the new strings'
// first bytes, from the input) come first, then only their set bits are
// visited in order.  A removal changes links only, never reads the window,
// so the bytes stored before an insertion are all that must be in place
// when it descends; the steps since the last insertion are stored as one
// run just before it, and the rest at the end.  Removals and insertions
// keep their order, so the trees go through RunStep's states.
void RunChunk(MatchFinder& f, const LaneTrees& trees, InputView input, std::int64_t i, MatchRing matches) {
  const std::uint16_t storeRing = RingPosition(i + InputAhead);
  std::uint8_t* const window = f.Window.data() + storeRing;
  const std::uint8_t* const stored = input.bytes + (static_cast<std::uint64_t>(i + InputAhead) & input.mask);
  const std::uint8_t* const firstBytes = input.bytes + (static_cast<std::uint64_t>(i) & input.mask);
  const std::uint64_t leaving = ChunkMask(trees, window);
  const std::uint64_t entering = ChunkMask(trees, firstBytes);
  unsigned storedUpTo = 0;
  std::uint64_t toRemove = leaving;
  for (std::uint64_t toInsert = entering; toInsert != 0; toInsert &= toInsert - 1) {
    const auto k = static_cast<unsigned>(std::countr_zero(toInsert));
    // The removals up to this step's own come first.
    const std::uint64_t due = toRemove & (~std::uint64_t{0} >> (ChunkSteps - 1 - k));
    toRemove ^= due;
    for (std::uint64_t d = due; d != 0; d &= d - 1)
      TreeRemove(f, static_cast<std::uint16_t>(storeRing + std::countr_zero(d)));
    StoreSteps(window, stored, storedUpTo, k + 1);
    storedUpTo = k + 1;
    const std::uint16_t r = RingPosition(i + k);
    QV_ASSERT(f.Window[r] == firstBytes[k]);
    InsertAndRecord(f, r, i + k, matches);
  }
  for (; toRemove != 0; toRemove &= toRemove - 1)
    TreeRemove(f, static_cast<std::uint16_t>(storeRing + std::countr_zero(toRemove)));
  StoreSteps(window, stored, storedUpTo, ChunkSteps);
}

}  // namespace

LanePlan PlanLanes(const std::array<std::uint64_t, TreeRootCount>& counts, unsigned lanes) {
  LanePlan plan;
  plan.lanes = std::clamp(lanes, 1u, static_cast<unsigned>(TreeRootCount));
  std::array<std::uint8_t, TreeRootCount> trees{};
  std::iota(trees.begin(), trees.end(), std::uint8_t{0});
  std::stable_sort(trees.begin(), trees.end(), [&](std::uint8_t a, std::uint8_t b) { return counts[a] > counts[b]; });
  std::array<std::uint64_t, TreeRootCount> load{};
  for (const std::uint8_t tree : trees) {
    const auto lightest =
        static_cast<unsigned>(std::min_element(load.begin(), load.begin() + plan.lanes) - load.begin());
    plan.laneOfTree[tree] = static_cast<std::uint8_t>(lightest);
    load[lightest] += counts[tree] + 1;  // + 1: empty trees spread out too
  }
  return plan;
}

void StartLane(MatchFinder& f, const LanePlan& plan, unsigned laneIndex, InputView input) {
  ResetTree(f);
  std::fill(f.Window.begin(), f.Window.end(), std::uint8_t{0});
  std::fill(f.Window.begin(), f.Window.begin() + FirstInputPosition, Blank);
  for (std::int64_t i = FirstInputPosition; i < RingSize; ++i) f.Window[RingPosition(i)] = input.At(i);
  for (std::uint16_t back = 1; back <= LookAhead; ++back) {
    const auto p = static_cast<std::uint16_t>(FirstInputPosition - back);
    if (plan.laneOfTree[f.Window[p]] == laneIndex) TreeAdd(f, p);
  }
}

void RunLane(MatchFinder& f, const LanePlan& plan, unsigned laneIndex, InputView input, std::int64_t begin,
             std::int64_t end, std::int64_t inputEnd, MatchRing matches) {
  const LaneTrees trees = TreesOfLane(plan, laneIndex);
  std::int64_t i = begin;
  while (i < end) {
    if (WholeChunk(i, end, inputEnd, input)) {
      RunChunk(f, trees, input, i, matches);
      i += ChunkSteps;
    } else {
      RunStep(f, trees, input, i, inputEnd, matches);
      ++i;
    }
  }
}

namespace {

// Tokens the coder takes at once: enough that a run's start and end cost
// little, few enough that the run stays in the first-level cache.
constexpr std::size_t CoderRun = 256;

// The tokens from the cursor up to `stop`, at most `room` of them, as
// PackStream codes them; returns how many and moves the cursor past them.
std::size_t CollectTokens(TokenCursor& cursor, MatchRing matches, InputView input, std::int64_t stop,
                          CoderToken* tokens, std::size_t room) {
  std::int64_t next = cursor.next;
  std::size_t n = 0;
  for (; n < room && next < stop; ++n) {
    const LaneMatch match = matches.At(next);
    std::uint16_t length = 0;
    const auto code = static_cast<std::uint16_t>(match & ((1u << LaneLengthShift) - 1));
    if (match != NoLaneMatch) {
      // Near the end the look-ahead holds fewer than 60 bytes; the finder's
      // length counted bytes past it, the coder's stops there.
      const std::int64_t ahead = std::min<std::int64_t>(LookAhead, cursor.end - next);
      const unsigned lengthClass = match >> LaneLengthShift;
      const std::int64_t known = lengthClass + MatchThreshold + 1;
      if (lengthClass != LaneLongMatch || ahead <= known) {
        length = static_cast<std::uint16_t>(std::min(known, ahead));
      } else {
        length = CommonPrefix(input, next, next - code - 1, known, ahead);
      }
    }
    tokens[n] = TokenFor(input.At(next), length, code);
    next += TokenLength(tokens[n]);
  }
  cursor.next = next;
  return n;
}

}  // namespace

void CodeTokens(Engine& e, TokenCursor& cursor, MatchRing matches, InputView input, std::int64_t limit) {
  std::array<CoderToken, CoderRun> tokens;
  const std::int64_t stop = std::min(limit, cursor.end);
  while (cursor.next < stop) {
    const std::size_t n = CollectTokens(cursor, matches, input, stop, tokens.data(), tokens.size());
    PutTokens(e.model, e.writer, e.channels.output, tokens.data(), n);
  }
}

std::size_t TakeInput(Channels& channels, std::uint8_t* to, std::size_t wanted) {
  InputChannel& in = channels.input;
  std::size_t taken = 0;
  while (taken < wanted && !in.Exhausted() && !channels.stopRequested) {
    const std::size_t n = std::min<std::size_t>(wanted - taken, in.count - in.index);
    std::memcpy(to + taken, in.block + in.index, n);
    taken += n;
    in.index = static_cast<std::uint16_t>(in.index + n);
    if (in.index == in.count) in.refillHook(in.host);
  }
  return taken;
}

}  // namespace qv::engine
