// An in-memory host for the byte channels: input from a byte span, output
// into a vector.
//
// It stands in for a program's four host routines (OpenInputChannel,
// OpenOutputChannel, RefillInput, FlushOutput) without files, for the
// tests, the benchmark and the fuzzers.  Refills deliver `blockBytes` bytes
// at a time (at most BlockSize), so block boundaries can be put anywhere.
// Channel errors can be injected: the n-th refill or flush then fails the
// way a file host fails (a refill reads nothing, a flush loses its block)
// and asks the engine to stop.  Header-only and self-contained.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/channels.h"

namespace qv::engine {

class MemoryChannels {
 public:
  static constexpr int NeverFails = -1;

  // Opens both channels of `channels` (reading the first block at once).
  MemoryChannels(Channels& channels, std::span<const std::uint8_t> input, std::size_t blockBytes = BlockSize,
                 int failingRefill = NeverFails, int failingFlush = NeverFails)
      : channels_(channels),
        input_(input),
        blockBytes_(std::clamp<std::size_t>(blockBytes, 1, BlockSize)),
        failingRefill_(failingRefill),
        failingFlush_(failingFlush) {
    output_.reserve(input.size() + input.size() / 8 + 64);
    channels_.stopRequested = false;
    channels_.input = InputChannel{inputBlock_.data(), 0, 0, 0, &RefillHook, this};
    channels_.output = OutputChannel{outputBlock_.data(), 0, BlockSize, &FlushHook, this};
    RefillInput();
  }
  MemoryChannels(const MemoryChannels&) = delete;
  MemoryChannels& operator=(const MemoryChannels&) = delete;

  // The host's last FlushOutput after the driver has returned.
  void Finish() {
    if (channels_.output.index != 0) FlushOutput();
  }

  const std::vector<std::uint8_t>& Output() const { return output_; }
  // Input bytes GetByte has delivered so far (reads at the end not counted).
  std::size_t Delivered() const { return taken_ - (channels_.input.count - channels_.input.index); }

 private:
  static void RefillHook(void* self) { static_cast<MemoryChannels*>(self)->RefillInput(); }
  static void FlushHook(void* self) { static_cast<MemoryChannels*>(self)->FlushOutput(); }

  void RefillInput() {
    InputChannel& in = channels_.input;
    in.index = 0;
    in.count = 0;
    if (refills_++ == failingRefill_) {
      channels_.stopRequested = true;
      return;
    }
    const std::size_t n = std::min(blockBytes_, input_.size() - taken_);
    if (n > 0) std::memcpy(inputBlock_.data(), input_.data() + taken_, n);
    taken_ += n;
    in.count = static_cast<std::uint16_t>(n);
  }

  void FlushOutput() {
    OutputChannel& out = channels_.output;
    if (flushes_++ == failingFlush_) {
      channels_.stopRequested = true;
    } else {
      output_.insert(output_.end(), outputBlock_.data(), outputBlock_.data() + out.index);
    }
    out.index = 0;
  }

  Channels& channels_;
  std::span<const std::uint8_t> input_;
  std::size_t blockBytes_;
  int failingRefill_;
  int failingFlush_;
  std::size_t taken_ = 0;
  int refills_ = 0;
  int flushes_ = 0;
  std::vector<std::uint8_t> output_;
  std::array<std::uint8_t, BlockSize> inputBlock_{};
  std::array<std::uint8_t, BlockSize> outputBlock_{};
};

}  // namespace qv::engine
