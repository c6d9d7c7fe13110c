// The lanes of the parallel match finder and the coder behind them.
//
// A lane is a MatchFinder run by the single-thread finder's own functions,
// so its descents cost what they cost in one thread; what it adds per
// position is the byte its window takes (every lane stores every byte) and
// a look at the first bytes of the leaving and the new string to see
// whether their trees are the lane's.  Compared with the descents that is
// little, and it is why the lanes' total work grows only slowly with their
// number.
#include "engine/lane_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

#include "base/assert.h"
#include "engine/drivers.h"
#include "engine/huffman.h"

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
  const std::uint8_t* const laneOfTree = plan.laneOfTree.data();
  for (std::int64_t i = begin; i < end; ++i) {
    if (i > FirstInputPosition) {
      // The oldest string leaves, and its ring position takes the byte 59
      // positions ahead, if there is one.
      const std::uint16_t leaving = RingPosition(i + InputAhead);
      if (laneOfTree[f.Window[leaving]] == laneIndex) TreeRemove(f, leaving);
      if (i + InputAhead < inputEnd) Store(f, leaving, input.At(i + InputAhead));
    }
    const std::uint16_t r = RingPosition(i);
    if (laneOfTree[f.Window[r]] == laneIndex) {
      TreeInsert(f, r);
      QV_ASSERT(f.MatchLength == 0 || (f.MatchLength > MatchThreshold && f.MatchLength <= LookAhead &&
                                       f.MatchOffset <= LargestLaneDistanceCode));
      const auto lengthClass =
          static_cast<LaneMatch>(std::min<unsigned>(f.MatchLength, LaneShortestLongMatch) - (MatchThreshold + 1));
      matches.At(i) =
          f.MatchLength == 0 ? NoLaneMatch : static_cast<LaneMatch>(lengthClass << LaneLengthShift | f.MatchOffset);
    }
  }
}

void CodeTokens(Engine& e, TokenCursor& cursor, MatchRing matches, InputView input, std::int64_t limit) {
  std::int64_t next = cursor.next;
  const std::int64_t stop = std::min(limit, cursor.end);
  while (next < stop) {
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
    next += PutToken(e, input.At(next), length, code);
  }
  cursor.next = next;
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
