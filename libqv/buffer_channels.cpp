// The channels over the caller's memory (see buffer_channels.h).
#include "libqv/buffer_channels.h"

#include <algorithm>

namespace qv::lib {

using engine::BlockSize;

// Resets both channels and then slides their windows along the caller's memory: each hook call
// folds the channel's own count or index into taken_ or written_ before setting the next window.
BufferChannels::BufferChannels(engine::Channels& channels, const std::uint8_t* input, std::size_t inputSize,
                               std::uint8_t* output, std::size_t capacity)
    : channels_(channels), input_(input), inputSize_(inputSize), output_(output), capacity_(capacity) {
  channels_.stopRequested = false;
  channels_.input = engine::InputChannel{};
  channels_.input.refillHook = &RefillHook;
  channels_.input.host = this;
  channels_.output = engine::OutputChannel{};
  channels_.output.flushHook = &FlushHook;
  channels_.output.host = this;
  PointOutputBlock();
  Refill();
}

void BufferChannels::Refill() {
  engine::InputChannel& in = channels_.input;
  // The count still describes the previous block, so it is added before being overwritten; the
  // constructor's reset makes the first call add 0. An input of BlockSize + 10 bytes yields
  // BlockSize, 10, then 0 with a null block.
  taken_ += in.count;
  const std::size_t n = std::min<std::size_t>(BlockSize, inputSize_ - taken_);
  in.block = n > 0 ? input_ + taken_ : nullptr;
  in.index = 0;
  in.count = static_cast<std::uint16_t>(n);
}

void BufferChannels::PointOutputBlock() {
  engine::OutputChannel& out = channels_.output;
  const std::size_t room = capacity_ - written_;
  out.index = 0;
  if (room == 0) {
    out.block = spill_.data();
    out.limit = 1;
  } else {
    out.block = output_ + written_;
    out.limit = static_cast<std::uint16_t>(std::min<std::size_t>(BlockSize, room));
  }
}

void BufferChannels::Flush() {
  engine::OutputChannel& out = channels_.output;
  if (out.block == spill_.data()) {
    overflowed_ = true;
    channels_.stopRequested = true;
    // Rewinding lets further bytes overwrite the single spill byte until the engine stops;
    // written_ stays unchanged.
    out.index = 0;
    return;
  }
  written_ += out.index;
  PointOutputBlock();
}

void BufferChannels::Finish() {
  // An exactly filled buffer leaves the spill block at index 0; flushing it would falsely report
  // overflow.
  if (channels_.output.index != 0) Flush();
}

}  // namespace qv::lib
