// The channels over the caller's callbacks (see callback_channels.h).
#include "libqv/callback_channels.h"

#include <algorithm>
#include <cstring>

namespace qv::lib {

using engine::BlockSize;

CallbackChannels::CallbackChannels(engine::Engine& engine, qv_stream& stream, std::uint64_t inputLimit,
                                   Counting counting, std::span<const std::uint8_t> preread)
    : engine_(engine),
      stream_(stream),
      inputLimit_(inputLimit),
      counting_(counting),
      preread_(preread),
      packTotal_(inputLimit) {
  engine::Channels& channels = engine_.channels;
  channels.stopRequested = false;
  channels.input = engine::InputChannel{inputBlock_.data(), 0, 0, 0, &RefillHook, this};
  channels.output = engine::OutputChannel{outputBlock_.data(), 0, BlockSize, &FlushHook, this};
  Refill();
}

void CallbackChannels::Fail() {
  failed_ = true;
  engine_.channels.stopRequested = true;
}

// Reads until `wanted` bytes are in or the input ends (a return of 0) or
// fails (a negative return).
std::size_t CallbackChannels::ReadUpTo(std::uint8_t* into, std::size_t wanted) {
  std::size_t got = 0;
  while (got < wanted && !inputEnded_ && !failed_) {
    const std::ptrdiff_t n = stream_.read(stream_.user, into + got, wanted - got);
    if (n < 0 || static_cast<std::size_t>(n) > wanted - got) {
      Fail();
    } else if (n == 0) {
      inputEnded_ = true;
    } else {
      got += static_cast<std::size_t>(n);
      stream_.bytes_in += static_cast<std::uint64_t>(n);
    }
  }
  return got;
}

void CallbackChannels::Refill() {
  engine::InputChannel& in = engine_.channels.input;
  in.index = 0;
  in.count = 0;
  std::size_t n = 0;
  if (!preread_.empty()) {
    n = std::min<std::size_t>(BlockSize, preread_.size());
    std::memcpy(inputBlock_.data(), preread_.data(), n);
    preread_ = preread_.subspan(n);
  } else if (stream_.bytes_in < inputLimit_) {
    n = ReadUpTo(inputBlock_.data(),
                 static_cast<std::size_t>(std::min<std::uint64_t>(BlockSize, inputLimit_ - stream_.bytes_in)));
  }
  in.count = static_cast<std::uint16_t>(n);
  if (counting_ == Counting::InputBytes) MaybeReport(stream_.bytes_in);
}

void CallbackChannels::Flush() {
  engine::OutputChannel& out = engine_.channels.output;
  const std::size_t n = out.index;
  out.index = 0;
  if (n == 0 || failed_) return;
  if (stream_.write != nullptr && stream_.write(stream_.user, outputBlock_.data(), n) != 0) {
    Fail();
    return;
  }
  stream_.bytes_out += n;
  if (counting_ == Counting::OutputBytes) MaybeReport(stream_.bytes_out);
}

void CallbackChannels::Finish() {
  if (engine_.channels.output.index != 0) Flush();
}

bool CallbackChannels::InputHasMore() {
  std::uint8_t extra = 0;
  inputLimit_ = stream_.bytes_in + 1;
  return ReadUpTo(&extra, 1) != 0;
}

// Taken from read but never fetched by the engine: the rest of the current
// block and of the preread head.  Fetched but unused: the whole bytes among
// the bits the bit reader still holds, the reads at the end of input (which
// delivered nothing) being the latest of them.
std::uint64_t CallbackChannels::BytesUsed() const {
  const engine::InputChannel& in = engine_.channels.input;
  const std::uint64_t unfetched = static_cast<std::uint64_t>(in.count - in.index) + preread_.size();
  const std::uint64_t heldBytes = engine_.reader.InBitCount / 8u;
  const std::uint64_t readAhead = heldBytes > in.readsAtEnd ? heldBytes - in.readsAtEnd : 0;
  return stream_.bytes_in - unfetched - readAhead;
}

// An unpack's total is its size prefix, which the driver has read by the
// time the first block is flushed.
void CallbackChannels::MaybeReport(std::uint64_t done) {
  if (stream_.progress == nullptr || done < nextReport_) return;
  const std::uint64_t total =
      counting_ == Counting::InputBytes ? packTotal_ : static_cast<std::uint64_t>(std::max(0, engine_.BytesIn));
  stream_.progress(stream_.user, done, total);
  nextReport_ = done + ProgressStep;
}

void CallbackChannels::ReportFinal(std::uint64_t done, std::uint64_t total) {
  if (stream_.progress != nullptr) stream_.progress(stream_.user, done, total);
}

}  // namespace qv::lib
