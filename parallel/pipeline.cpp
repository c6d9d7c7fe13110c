// The reader and the coder of the parallel pack (see pipeline.h), and the
// checks that the lanes keep to their bounds.
//
// The calling thread is the only writer of the input ring and of the coder's
// position, so it keeps its own copies (read_, coded_) and publishes them;
// it reads the lanes' positions with acquire loads and never writes their
// state.  A lane that publishes a move and then changes its pulse lets the
// calling thread wait safely on that pulse: a pulse seen unchanged after the
// lane's position was read means any later move wakes the wait.
#include "parallel/pipeline.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

#include "base/assert.h"
#include "engine/drivers.h"
#include "parallel/bounds.h"

namespace qv::parallel {
namespace {

using engine::FirstInputPosition;

// The largest span the rings take (a block setting beyond it is cut).
constexpr std::size_t LargestSpan = std::size_t{1} << 30;

// The slowest lane must always be able to move a quarter of a span: the
// reader stops a span past the coder's look-back, reads in pieces of an
// eighth of a span, and the lane needs 59 positions of input beyond its own.
static_assert(SmallestSpan / 8 * 7 - CoderLookBack - engine::InputAhead >= SmallestSpan / 4);
static_assert(SmallestSpan - CoderLead >= SmallestSpan / 4);

Position BlockFor(std::size_t blockBytes) {
  if (blockBytes == 0) return 0;  // from the stream's size
  return static_cast<Position>(std::clamp(blockBytes, SmallestBlockBytes, LargestSpan / 2));
}

}  // namespace

Pipeline::Pipeline(engine::Engine& e, const PackSettings& settings, std::int32_t size)
    : e_(e),
      settings_(settings),
      span_(SpanFor(BlockFor(settings.blockBytes), size)),
      mask_(static_cast<std::uint64_t>(span_ - 1)),
      smallestRead_(span_ / 8),
      laneCount_(std::clamp(settings.threads, 1u, static_cast<unsigned>(engine::TreeRootCount))) {
  const auto step = static_cast<Position>(std::clamp<std::size_t>(settings.stepBytes, 1, LargestSpan));
  work_.span = span_;
  work_.step = step;
  work_.smallestMove = std::min(step, span_ / 4);
  work_.caller = &caller_;
}

// The rings are left as they come: nobody reads a slot before it has been
// written for the position read.
bool Pipeline::Prepare() {
  input_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(span_)]);
  matches_.reset(new (std::nothrow) engine::LaneMatch[static_cast<std::size_t>(span_)]);
  lanes_.reset(new (std::nothrow) Lane[laneCount_]());
  if (!input_ || !matches_ || !lanes_) return false;
  try {
    threads_.reserve(laneCount_);
    callerLanes_.reserve(laneCount_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  work_.plan = &plan_;
  work_.input = Input();
  work_.matches = Matches();
  ReadAhead(FirstInputPosition);
  return true;
}

void Pipeline::CopyHeld(std::uint8_t* to, std::size_t count) const {
  for (std::size_t i = 0; i < count; ++i) to[i] = Input().At(FirstInputPosition + static_cast<Position>(i));
}

// The plan weighs each tree by the positions of the first span that start
// with its byte.  The count runs before any lane can start, so it is kept
// cheap: each contiguous piece of the ring is counted four bytes at a time
// into four tables, so that a run of equal bytes does not chain every
// increment through one counter (1.0 ms to 0.6 ms for a span of 2 MiB).
engine::LanePlan Pipeline::Plan() const {
  std::array<std::array<std::uint32_t, engine::TreeRootCount>, 4> tables{};
  const auto count = [&](const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
      for (unsigned t = 0; t < 4; ++t) ++tables[t][p[i + t]];
    for (; i < n; ++i) ++tables[0][p[i]];
  };
  // A table entry never exceeds the span.
  static_assert(LargestSpan <= UINT32_MAX);
  const auto first = static_cast<std::size_t>(static_cast<std::uint64_t>(FirstInputPosition) & mask_);
  const auto held = static_cast<std::size_t>(read_ - FirstInputPosition);
  const std::size_t before = std::min(held, static_cast<std::size_t>(span_) - first);
  count(input_.get() + first, before);
  count(input_.get(), held - before);
  std::array<std::uint64_t, engine::TreeRootCount> counts{};
  for (const auto& table : tables)
    for (unsigned b = 0; b < engine::TreeRootCount; ++b) counts[b] += table[b];
  return engine::PlanLanes(counts, laneCount_);
}

Pipeline::Slowest Pipeline::SlowestLane() const {
  Slowest slowest{0, lanes_[0].progress.Load()};
  for (unsigned lane = 1; lane < laneCount_; ++lane) {
    const Position at = lanes_[lane].progress.Load();
    if (at < slowest.at) slowest = Slowest{lane, at};
  }
  return slowest;
}

// Every lane, as it is now, within the bounds of the coder's and the
// reader's positions: each computed its limit from positions no newer than
// these, which only grow.
void Pipeline::CheckLanesWithinBounds() const {
  if constexpr (assertion::Enabled) {
    for (unsigned lane = 0; lane < laneCount_; ++lane) {
      const Position at = lanes_[lane].progress.Load();
      QV_ASSERT(at <= LaneEntryBound(coded_, span_));
      QV_ASSERT(at <= LaneInputBound(read_, readEnd_));
    }
  }
}

// Reads input up to the read bound, in pieces of at least an eighth of a
// span; true when it read or found the end.
bool Pipeline::ReadAhead(Position slowest) {
  if (readEnd_ != UnknownEnd) return false;
  const Position target = ReadBound(slowest, coded_, span_);
  if (target - read_ < smallestRead_) return false;
  while (read_ < target) {
    const auto slot = static_cast<std::size_t>(static_cast<std::uint64_t>(read_) & mask_);
    const std::size_t wanted =
        std::min(static_cast<std::size_t>(target - read_), static_cast<std::size_t>(span_) - slot);
    const std::size_t got = engine::TakeInput(e_.channels, input_.get() + slot, wanted);
    read_ += static_cast<Position>(got);
    if (got == wanted) continue;
    if (!e_.channels.stopRequested) {  // a stop is no end of input
      readEnd_ = read_;
      caller_.end.store(read_, std::memory_order_release);
    }
    break;
  }
  caller_.known.store(read_, std::memory_order_release);
  return true;
}

// Codes the tokens that start below the slowest lane; true when it coded.
bool Pipeline::Code(engine::TokenCursor& cursor, Position slowest) {
  if (slowest <= cursor.next) return false;
  // The bytes up to 59 past the slowest lane are read, and those from the
  // look-back before the coder on are still there.
  QV_ASSERT(slowest <= LaneInputBound(read_, readEnd_));
  QV_ASSERT(read_ - span_ <= cursor.next - CoderLookBack);
  cursor.end = readEnd_;
  engine::CodeTokens(e_, cursor, Matches(), Input(), slowest);
  QV_ASSERT(cursor.next >= slowest && cursor.next <= slowest + CoderLead);
  coded_ = cursor.next;
  caller_.coded.store(coded_, std::memory_order_release);
  if (coded_ >= nextReport_ && coded_ < readEnd_) {
    Report(coded_);
    nextReport_ = coded_ + span_ / 2;
  }
  return true;
}

void Pipeline::Report(Position coded) {
  if (settings_.progress == nullptr) return;
  settings_.progress(settings_.progressContext, static_cast<std::uint64_t>(coded - FirstInputPosition));
}

void Pipeline::StartWorkers() {
  for (unsigned lane = 0; lane < laneCount_; ++lane) {
    if (threads_.size() >= settings_.startableThreads) {
      callerLanes_.push_back(lane);
      continue;
    }
    try {
      threads_.emplace_back([this, lane] { RunLaneWorker(lanes_[lane], lane, work_); });
    } catch (const std::exception&) {
      callerLanes_.push_back(lane);  // reserved: no allocation here
    }
  }
}

void Pipeline::StopWorkers() {
  caller_.stop.store(true, std::memory_order_release);
  caller_.pulse.Raise();
  for (auto& thread : threads_) thread.join();
}

PackResult Pipeline::Run() {
  plan_ = Plan();
  e_.BytesIn = 0;
  e_.writer = engine::BitWriter{};
  engine::ResetModel(e_.model);
  StartWorkers();

  engine::TokenCursor cursor;
  bool stopped = false;
  for (;;) {
    // Only the slowest lane's moves let the reader and the coder go on.
    const Slowest slowest = SlowestLane();
    LaneProgress& waitFor = lanes_[slowest.lane].progress;
    const std::uint32_t seen = waitFor.pulse.Seen();
    if (waitFor.Load() != slowest.at) continue;
    bool moved = ReadAhead(slowest.at);
    for (const unsigned lane : callerLanes_) moved = AdvanceLane(lanes_[lane], lane, work_) || moved;
    moved = Code(cursor, slowest.at) || moved;
    CheckLanesWithinBounds();
    if (moved) caller_.pulse.Raise();
    if (e_.channels.stopRequested) {
      stopped = true;
      break;
    }
    if (cursor.next >= readEnd_) break;
    if (!moved) waitFor.pulse.AwaitChange(seen);
  }
  StopWorkers();
  if (stopped) return PackResult::Stopped;

  engine::FlushBits(e_.writer, e_.channels.output);
  e_.BytesIn = static_cast<std::int32_t>(readEnd_ - FirstInputPosition);
  Report(readEnd_);
  return e_.channels.stopRequested ? PackResult::Stopped : PackResult::Complete;
}

}  // namespace qv::parallel
