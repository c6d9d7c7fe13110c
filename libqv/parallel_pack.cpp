// Packing one stream with the match finder on worker threads: lanes that
// run at their own pace, and the coder right behind the slowest of them.
//
// Three kinds of work share two rings indexed by stream position (slot:
// position mod the ring's span, a power of two):
//   * the reader (calling thread) puts input bytes into the input ring;
//   * each lane (its own worker thread) takes the byte 59 positions ahead
//     of each position into its window and writes the match entries of
//     its trees' positions into the match ring;
//   * the coder (calling thread) codes the tokens that start below the
//     slowest lane's position, reading their entries and literal bytes.
// Each publishes how far it has come with a release store, and the others
// read that with an acquire load before they touch a slot:
//   * a lane at position p reads input from p on and needs the bytes up to
//     p + 59 read, so it runs only below `known - 59` (or to the end);
//   * the coder reads entries and bytes from its position `coded` on, so a
//     lane writes the entry of position i only while i < coded + span (the
//     slot's earlier position, i - span, lies behind the coder; while both
//     rings have one span the reader's bound below implies it), and the
//     reader writes position k only while k < min(slowest lane, coded) +
//     span: nobody reads k - span any more.
// So no byte is written while someone may still read it, and the spread
// between the lanes, the coder and the reader stays below one span: memory
// is two rings, not the input.
//
// Nobody waits for a round: a lane publishes every `stepBytes` positions,
// and waits only when the coder or the reader has not left it room; the
// calling thread waits only when neither reading nor coding can go on,
// and then for the slowest lane alone.  A wait spins a little (the other
// side usually publishes within microseconds) and then blocks in
// std::atomic::wait, so lanes beyond the free cores do not burn them.  A
// side that waits for room resumes only once a good part of a step is
// free, which keeps wake-ups to about one per step.
//
// Every lane runs the full schedule of its trees in order, whatever the
// step, and the coder sees every match it would have seen in one thread,
// so the stream is the single-thread driver's for any thread count, block
// size and step.
#include "libqv/parallel_pack.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "engine/drivers.h"
#include "engine/huffman.h"
#include "engine/lane_finder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qv::parallel {
namespace {

using engine::Engine;
using engine::FirstInputPosition;
using engine::InputAhead;
using engine::InputView;
using engine::LaneMatch;
using engine::MatchRing;
using Position = std::int64_t;

constexpr Position UnknownEnd = INT64_MAX;
// The largest span the rings take (a block setting beyond it is cut).
constexpr std::size_t LargestSpan = std::size_t{1} << 30;
// Checks of a published value before a waiting side blocks.
constexpr int SpinsBeforeBlocking = 128;

// A lane must be able to run past the window's look-ahead, and the reader
// reads in pieces of an eighth of a span: the smallest span leaves the
// slowest lane room whatever the others do (see Pipeline::Advance).
static_assert(std::bit_ceil(2 * SmallestBlockBytes) / 8 * 7 > InputAhead + std::bit_ceil(2 * SmallestBlockBytes) / 4);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Waits until `signal` no longer holds `seen`.
void AwaitChange(const std::atomic<std::uint32_t>& signal, std::uint32_t seen) {
  for (int spin = 0; spin < SpinsBeforeBlocking; ++spin) {
    if (signal.load(std::memory_order_acquire) != seen) return;
    CpuRelax();
  }
  signal.wait(seen, std::memory_order_acquire);
}

// Tells every side waiting on `signal` that something was published.
void Raise(std::atomic<std::uint32_t>& signal) {
  signal.fetch_add(1, std::memory_order_release);
  signal.notify_all();
}

// The single-thread driver, silent.
PackResult PackInOneThread(Engine& e, std::int32_t size) {
  const auto outcome = engine::PackStream<engine::Revision::Current>(e, engine::SilentSink, "", size);
  return outcome == engine::PackOutcome::Complete ? PackResult::Complete : PackResult::Stopped;
}

// The single-thread driver on bytes the pipeline has already taken from the
// host's channel: a channel over them stands in for the host's meanwhile.
void EmptyHeldInput(void* channel) {
  auto& in = *static_cast<engine::InputChannel*>(channel);
  in.index = 0;
  in.count = 0;
}

PackResult PackHeldInOneThread(Engine& e, std::int32_t size, const std::uint8_t* bytes, std::size_t count) {
  const engine::InputChannel hosts = e.channels.input;
  e.channels.input =
      engine::InputChannel{bytes, 0, static_cast<std::uint16_t>(count), 0, &EmptyHeldInput, &e.channels.input};
  if (count == 0) e.channels.input.block = nullptr;
  const PackResult result = PackInOneThread(e, size);
  const std::uint32_t readsAtEnd = e.channels.input.readsAtEnd;
  e.channels.input = hosts;
  e.channels.input.readsAtEnd += readsAtEnd;
  return result;
}

// One lane: its finder and how far it has come.  `done` is the owner's
// copy of `published`; `pulse` changes after each publication, for a coder
// that waits on this lane.  The atomics sit on a cache line of their own.
struct Lane {
  engine::MatchFinder finder;
  Position done = FirstInputPosition;
  bool started = false;
  alignas(64) std::atomic<Position> published{FirstInputPosition};
  std::atomic<std::uint32_t> pulse{0};
};

// The rings' span: two blocks, or less when the stream's size says that a
// smaller ring holds all of it, but not below 64 Ki positions, so that a
// size prefix that understates the input costs no more than a little
// speed (the size only saves memory: any span codes the same stream).
constexpr std::uint64_t SmallestSizedSpan = std::uint64_t{1} << 16;

Position SpanFor(Position block, std::int32_t size) {
  const auto wanted = std::bit_ceil(static_cast<std::uint64_t>(2 * block));
  const auto whole = std::bit_ceil(static_cast<std::uint64_t>(std::max(size, 0)) + 1);
  return static_cast<Position>(std::min(std::max(whole, SmallestSizedSpan), wanted));
}

class Pipeline {
 public:
  Pipeline(Engine& e, const PackSettings& settings, std::int32_t size)
      : e_(e),
        settings_(settings),
        block_(static_cast<Position>(std::clamp(settings.blockBytes, SmallestBlockBytes, LargestSpan / 2))),
        span_(SpanFor(block_, size)),
        mask_(static_cast<std::uint64_t>(span_ - 1)),
        step_(static_cast<Position>(std::clamp<std::size_t>(settings.stepBytes, 1, LargestSpan))),
        smallestMove_(std::min(step_, span_ / 4)),
        smallestRead_(span_ / 8),
        laneCount_(std::clamp(settings.threads, 1u, static_cast<unsigned>(engine::TreeRootCount))) {}

  // Allocates the rings and the lanes and reads the first span of input;
  // false without memory.  The rings are left as they come: nobody reads
  // a slot before it has been written for the position read.
  bool Prepare() {
    input_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(span_)]);
    matches_.reset(new (std::nothrow) LaneMatch[static_cast<std::size_t>(span_)]);
    lanes_.reset(new (std::nothrow) Lane[laneCount_]());
    if (!input_ || !matches_ || !lanes_) return false;
    try {
      threads_.reserve(laneCount_);
      callerLanes_.reserve(laneCount_);
    } catch (const std::bad_alloc&) {
      return false;
    }
    ReadAhead(FirstInputPosition);
    return true;
  }

  bool ShortInput() const { return Length() < engine::ShortestLaneInput; }
  Position Length() const { return read_ - FirstInputPosition; }
  // The input read so far, at most `count` bytes of it, from its start.
  void CopyHeld(std::uint8_t* to, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) to[i] = Input().At(FirstInputPosition + static_cast<Position>(i));
  }

  PackResult Run();

 private:
  InputView Input() const { return InputView{input_.get(), mask_}; }
  MatchRing Matches() const { return MatchRing{matches_.get(), mask_}; }

  engine::LanePlan Plan() const {
    std::array<std::uint64_t, engine::TreeRootCount> counts{};
    for (Position i = FirstInputPosition; i < read_; ++i) ++counts[Input().At(i)];
    return engine::PlanLanes(counts, laneCount_);
  }

  // The lane furthest behind (the first of equals) and its position.
  struct Slowest {
    unsigned lane = 0;
    Position at = 0;
  };
  Slowest SlowestLane() const {
    Slowest slowest{0, lanes_[0].published.load(std::memory_order_acquire)};
    for (unsigned lane = 1; lane < laneCount_; ++lane) {
      const Position at = lanes_[lane].published.load(std::memory_order_acquire);
      if (at < slowest.at) slowest = Slowest{lane, at};
    }
    return slowest;
  }

  bool ReadAhead(Position slowest);
  bool Advance(unsigned laneIndex);
  bool Code(engine::TokenCursor& cursor, Position slowest);
  void StartWorkers();
  void StopWorkers();

  // A worker thread: its lane, step by step, until the end or a stop.
  void Work(unsigned laneIndex) {
    for (;;) {
      const std::uint32_t seen = coderSignal_.load(std::memory_order_acquire);
      if (stop_.load(std::memory_order_acquire)) return;
      if (Advance(laneIndex)) continue;
      if (lanes_[laneIndex].done >= end_.load(std::memory_order_acquire)) return;
      AwaitChange(coderSignal_, seen);
    }
  }

  void Report(Position coded) {
    if (settings_.progress == nullptr) return;
    settings_.progress(settings_.progressContext, static_cast<std::uint64_t>(coded - FirstInputPosition));
  }

  Engine& e_;
  const PackSettings& settings_;
  const Position block_;
  const Position span_;
  const std::uint64_t mask_;
  const Position step_;
  const Position smallestMove_;
  const Position smallestRead_;
  const unsigned laneCount_;
  std::unique_ptr<std::uint8_t[]> input_;
  std::unique_ptr<LaneMatch[]> matches_;
  std::unique_ptr<Lane[]> lanes_;
  std::vector<std::thread> threads_;
  std::vector<unsigned> callerLanes_;  // lanes whose thread could not be started
  engine::LanePlan plan_;

  // The calling thread's own copies of what it publishes.
  Position read_ = FirstInputPosition;
  Position readEnd_ = UnknownEnd;
  Position coded_ = FirstInputPosition;
  Position nextReport_ = FirstInputPosition;

  // Published by the calling thread, read by the lanes.
  alignas(64) std::atomic<Position> known_{FirstInputPosition};
  std::atomic<Position> end_{UnknownEnd};
  std::atomic<Position> codedShared_{FirstInputPosition};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> coderSignal_{0};
};

// Reads input up to a span ahead of the oldest position anyone still reads,
// in pieces of at least an eighth of a span; true when it read or found the
// end.
bool Pipeline::ReadAhead(Position slowest) {
  if (readEnd_ != UnknownEnd) return false;
  const Position target = std::min(slowest, coded_) + span_;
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
      end_.store(read_, std::memory_order_release);
    }
    break;
  }
  known_.store(read_, std::memory_order_release);
  return true;
}

// Runs a lane one step, as far as the input read and the coder leave room;
// true when it moved.  A lane short of room moves only once it can go a
// good part of a step (or to the end): the slowest lane always can, since
// the coder and the reader never stop short of it by more than they allow.
bool Pipeline::Advance(unsigned laneIndex) {
  Lane& lane = lanes_[laneIndex];
  const Position end = end_.load(std::memory_order_acquire);
  if (lane.done >= end) return false;
  const Position known = known_.load(std::memory_order_acquire);
  const Position coded = codedShared_.load(std::memory_order_acquire);
  const Position inputRoom = end == UnknownEnd ? known - InputAhead : end;
  const Position limit = std::min({lane.done + step_, coded + span_, inputRoom});
  if (limit <= lane.done || (limit < end && limit - lane.done < smallestMove_)) return false;
  if (!lane.started) {
    engine::StartLane(lane.finder, plan_, laneIndex, Input());
    lane.started = true;
  }
  engine::RunLane(lane.finder, plan_, laneIndex, Input(), lane.done, limit, end, Matches());
  lane.done = limit;
  lane.published.store(limit, std::memory_order_release);
  lane.pulse.fetch_add(1, std::memory_order_release);
  lane.pulse.notify_one();
  return true;
}

// Codes the tokens that start below the slowest lane; true when it coded.
bool Pipeline::Code(engine::TokenCursor& cursor, Position slowest) {
  if (slowest <= cursor.next) return false;
  cursor.end = readEnd_;
  engine::CodeTokens(e_, cursor, Matches(), Input(), slowest);
  coded_ = cursor.next;
  codedShared_.store(coded_, std::memory_order_release);
  if (coded_ >= nextReport_ && coded_ < readEnd_) {
    Report(coded_);
    nextReport_ = coded_ + block_;
  }
  return true;
}

void Pipeline::StartWorkers() {
  for (unsigned lane = 0; lane < laneCount_; ++lane) {
    if (threads_.size() >= settings_.startableThreads) {
      callerLanes_.push_back(lane);
      continue;
    }
    try {
      threads_.emplace_back([this, lane] { Work(lane); });
    } catch (const std::exception&) {
      callerLanes_.push_back(lane);  // reserved: no allocation here
    }
  }
}

void Pipeline::StopWorkers() {
  stop_.store(true, std::memory_order_release);
  Raise(coderSignal_);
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
    // Only the slowest lane's moves let the reader and the coder go on, and
    // it publishes before its pulse changes: a pulse seen unchanged after
    // its position was read means any later move will wake the wait.
    const Slowest slowest = SlowestLane();
    Lane& waitFor = lanes_[slowest.lane];
    const std::uint32_t seen = waitFor.pulse.load(std::memory_order_acquire);
    if (waitFor.published.load(std::memory_order_acquire) != slowest.at) continue;
    bool moved = ReadAhead(slowest.at);
    for (const unsigned lane : callerLanes_) moved = Advance(lane) || moved;
    moved = Code(cursor, slowest.at) || moved;
    if (moved) Raise(coderSignal_);
    if (e_.channels.stopRequested) {
      stopped = true;
      break;
    }
    if (cursor.next >= readEnd_) break;
    if (!moved) AwaitChange(waitFor.pulse, seen);
  }
  StopWorkers();
  if (stopped) return PackResult::Stopped;

  engine::FlushBits(e_.writer, e_.channels.output);
  e_.BytesIn = static_cast<std::int32_t>(readEnd_ - FirstInputPosition);
  Report(readEnd_);
  return e_.channels.stopRequested ? PackResult::Stopped : PackResult::Complete;
}

}  // namespace

PackResult PackParallel(Engine& e, std::int32_t size, const PackSettings& settings) {
  if (settings.threads <= 1) return PackInOneThread(e, size);
  std::unique_ptr<Pipeline> pipeline(new (std::nothrow) Pipeline(e, settings, size));
  if (!pipeline || !pipeline->Prepare()) return PackInOneThread(e, size);
  if (size == 0) return PackHeldInOneThread(e, size, nullptr, 0);  // the prefix alone
  if (pipeline->ShortInput()) {
    std::array<std::uint8_t, engine::ShortestLaneInput> held{};
    const auto count = static_cast<std::size_t>(pipeline->Length());
    pipeline->CopyHeld(held.data(), count);
    return PackHeldInOneThread(e, size, held.data(), count);
  }
  engine::PutSizePrefix(e.channels.output, size);
  if (e.channels.stopRequested) return PackResult::Stopped;
  return pipeline->Run();
}

}  // namespace qv::parallel
