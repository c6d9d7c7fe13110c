// Packing one stream with the match finder on worker threads: the block
// pipeline around engine/lane_finder.h.
//
// Block b holds the input positions [s_b, e_b), s_b = 4036 + b * B.  In
// round b the workers run their lanes over block b into one match array,
// while the calling thread codes the tokens that start in block b - 1 from
// the other array and reads input up to e_(b+1) + 59, the bytes round b + 1
// will need.  The input buffer holds the stream positions from `base` on;
// between rounds, when nobody reads it, it slides down so that it starts one
// block before the next round's block: the coder's literals are there.
// During a round the reader only appends behind everything a lane or the
// coder reads, so the round's readers and its writer never share a byte.
//
// The block size sets the granularity of the balance between lanes, not
// what is coded: every lane runs the full schedule of its trees in order,
// and the coder sees every match it would have seen in one thread.
#include "libqv/parallel_pack.h"

#include <algorithm>
#include <array>
#include <barrier>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "engine/drivers.h"
#include "engine/huffman.h"
#include "engine/lane_finder.h"

namespace qv::parallel {
namespace {

using engine::Engine;
using engine::FirstInputPosition;
using engine::InputAhead;
using engine::InputView;
using engine::LaneMatch;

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

// What the workers do in one round (written before barrier A, read after).
struct Round {
  InputView input;
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::int64_t inputEnd = 0;
  LaneMatch* matches = nullptr;
  bool first = false;  // start the lanes before running them
  bool done = false;   // no more rounds: leave
};

class Pipeline {
 public:
  Pipeline(Engine& e, const PackSettings& settings)
      : e_(e),
        settings_(settings),
        block_(static_cast<std::int64_t>(std::max(settings.blockBytes, SmallestBlockBytes))),
        history_(block_),
        laneCount_(std::clamp(settings.threads, 1u, static_cast<unsigned>(engine::TreeRootCount))) {}

  // Allocates the buffers and reads the first block; false without memory.
  bool Prepare() {
    try {
      input_.resize(static_cast<std::size_t>(history_ + 2 * block_ + InputAhead + engine::RingSize));
      for (auto& m : matches_) m.resize(static_cast<std::size_t>(block_));
      lanes_.resize(laneCount_);
    } catch (const std::bad_alloc&) {
      return false;
    }
    base_ = FirstInputPosition;
    known_ = FirstInputPosition;
    ReadUpTo(FirstInputPosition + std::max<std::int64_t>(block_ + InputAhead, engine::RingSize));
    return true;
  }

  bool ShortInput() const { return end_ - FirstInputPosition < engine::ShortestLaneInput; }
  const std::uint8_t* HeldBytes() const { return At(FirstInputPosition); }
  std::size_t HeldCount() const { return static_cast<std::size_t>(end_ - FirstInputPosition); }

  PackResult Run();

 private:
  std::uint8_t* At(std::int64_t position) { return input_.data() + (position - base_); }
  const std::uint8_t* At(std::int64_t position) const { return input_.data() + (position - base_); }
  InputView Input() const { return InputView{input_.data(), base_}; }
  bool EndKnown() const { return end_ != INT64_MAX; }

  // Reads input until `target` or the end.
  void ReadUpTo(std::int64_t target) {
    if (EndKnown() || known_ >= target) return;
    const std::size_t wanted = static_cast<std::size_t>(target - known_);
    const std::size_t got = engine::TakeInput(e_.channels, At(known_), wanted);
    known_ += static_cast<std::int64_t>(got);
    if (got < wanted) end_ = known_;
  }

  // Moves the buffer's start to `newBase` (no round is running).
  void Slide(std::int64_t newBase) {
    if (newBase <= base_) return;
    const std::int64_t keep = known_ - newBase;
    std::memmove(input_.data(), At(newBase), static_cast<std::size_t>(keep));
    base_ = newBase;
  }

  engine::LanePlan Plan() const {
    std::array<std::uint64_t, engine::TreeRootCount> counts{};
    for (std::int64_t i = FirstInputPosition; i < known_; ++i) ++counts[*At(i)];
    return engine::PlanLanes(counts, laneCount_);
  }

  void RunLanes(unsigned worker, unsigned workers) {
    for (unsigned lane = worker; lane < laneCount_; lane += workers) {
      if (round_.first) engine::StartLane(lanes_[lane], plan_, lane, round_.input);
      engine::RunLane(lanes_[lane], plan_, lane, round_.input, round_.begin, round_.end, round_.inputEnd,
                      round_.matches);
    }
  }

  void Work(unsigned worker, std::barrier<>& sync) {
    for (;;) {
      sync.arrive_and_wait();
      if (round_.done) return;
      RunLanes(worker, workers_);
      sync.arrive_and_wait();
    }
  }

  void Report(std::int64_t coded) {
    if (settings_.progress != nullptr) {
      settings_.progress(settings_.progressContext, static_cast<std::uint64_t>(coded - FirstInputPosition));
    }
  }

  Engine& e_;
  const PackSettings& settings_;
  const std::int64_t block_;
  const std::int64_t history_;
  const unsigned laneCount_;
  unsigned workers_ = 0;
  std::vector<std::uint8_t> input_;
  std::array<std::vector<LaneMatch>, 2> matches_;
  std::vector<engine::MatchFinder> lanes_;
  engine::LanePlan plan_;
  std::int64_t base_ = 0;
  std::int64_t known_ = 0;
  std::int64_t end_ = INT64_MAX;
  Round round_;
};

PackResult Pipeline::Run() {
  plan_ = Plan();
  e_.BytesIn = 0;
  e_.writer = engine::BitWriter{};
  engine::ResetModel(e_.model);

  std::barrier<> sync(static_cast<std::ptrdiff_t>(laneCount_) + 1);
  std::vector<std::thread> threads;
  threads.reserve(laneCount_);
  for (unsigned w = 0; w < laneCount_; ++w) {
    try {
      threads.emplace_back([this, w, &sync] { Work(w, sync); });
    } catch (const std::exception&) {
      sync.arrive_and_drop();  // one participant fewer; the main thread runs its lanes
    }
  }
  workers_ = static_cast<unsigned>(threads.size());

  engine::TokenCursor cursor;
  bool stopped = false;
  for (std::int64_t begin = FirstInputPosition, b = 0;; begin += block_, ++b) {
    if ((EndKnown() && begin >= end_) || stopped) break;
    const std::int64_t coderBlock = begin - block_;  // the block the coder works on, if any
    Slide(std::max(base_, begin - history_));
    round_.input = Input();
    round_.begin = begin;
    round_.end = EndKnown() ? std::min(begin + block_, end_) : begin + block_;
    round_.inputEnd = end_;
    round_.matches = matches_[b & 1].data();
    round_.first = b == 0;
    sync.arrive_and_wait();
    if (workers_ == 0) RunLanes(0, 1);
    if (coderBlock >= FirstInputPosition) {
      cursor.end = end_;
      engine::CodeTokens(e_, cursor, matches_[(b - 1) & 1].data(), coderBlock, round_.input, begin);
      Report(std::min(cursor.next, end_));
    }
    ReadUpTo(begin + 2 * block_ + InputAhead);
    stopped = e_.channels.stopRequested;
    sync.arrive_and_wait();
  }
  round_.done = true;
  if (workers_ > 0) sync.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  if (stopped || e_.channels.stopRequested) return PackResult::Stopped;

  // The last block's tokens, then the partial last byte.
  const std::int64_t lastBlock = FirstInputPosition + ((end_ - FirstInputPosition - 1) / block_) * block_;
  cursor.end = end_;
  engine::CodeTokens(e_, cursor, matches_[((lastBlock - FirstInputPosition) / block_) & 1].data(), lastBlock, Input(),
                     end_);
  engine::FlushBits(e_.writer, e_.channels.output);
  e_.BytesIn = static_cast<std::int32_t>(end_ - FirstInputPosition);
  Report(end_);
  return e_.channels.stopRequested ? PackResult::Stopped : PackResult::Complete;
}

}  // namespace

PackResult PackParallel(Engine& e, std::int32_t size, const PackSettings& settings) {
  if (settings.threads <= 1) return PackInOneThread(e, size);
  std::unique_ptr<Pipeline> pipeline;
  try {
    pipeline = std::make_unique<Pipeline>(e, settings);
  } catch (const std::bad_alloc&) {
    return PackInOneThread(e, size);
  }
  if (!pipeline->Prepare()) return PackInOneThread(e, size);
  if (size == 0) return PackHeldInOneThread(e, size, nullptr, 0);  // the prefix alone
  if (pipeline->ShortInput()) return PackHeldInOneThread(e, size, pipeline->HeldBytes(), pipeline->HeldCount());
  // The prefix, as PackStream writes it.
  const auto value = static_cast<std::uint32_t>(size);
  for (unsigned shift = 0; shift < 32; shift += 8) {
    engine::PutByte(e.channels.output, static_cast<std::uint8_t>(value >> shift));
  }
  if (e.channels.stopRequested) return PackResult::Stopped;
  return pipeline->Run();
}

}  // namespace qv::parallel
