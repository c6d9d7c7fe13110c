// The byte channels over the caller's memory: input straight from the
// caller's bytes, output straight into the caller's buffer.
//
// No byte is copied on the way in or out: the input channel's block is a
// window of at most BlockSize bytes into the caller's input, and the output
// channel's block a window into the caller's buffer, limited to the room
// that is left, so the capacity check costs nothing per byte (the channel's
// own limit test does it).  Once the buffer is full the output block becomes
// a one-byte spill: the next byte flushes it, which marks the overflow and
// asks the engine to stop.  So a buffer exactly as large as the stream
// holds it, and a smaller one is never written past its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/channels.h"

namespace qv::lib {

class BufferChannels {
 public:
  BufferChannels(engine::Channels& channels, const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                 std::size_t capacity);
  BufferChannels(const BufferChannels&) = delete;
  BufferChannels& operator=(const BufferChannels&) = delete;

  // The host's last flush after the driver has returned.
  void Finish();

  std::size_t Written() const { return written_; }
  bool Overflowed() const { return overflowed_; }

 private:
  static void RefillHook(void* self) { static_cast<BufferChannels*>(self)->Refill(); }
  static void FlushHook(void* self) { static_cast<BufferChannels*>(self)->Flush(); }
  void Refill();
  void Flush();
  void PointOutputBlock();

  engine::Channels& channels_;
  const std::uint8_t* input_;
  std::size_t inputSize_;
  std::size_t taken_ = 0;
  std::uint8_t* output_;
  std::size_t capacity_;
  std::size_t written_ = 0;
  bool overflowed_ = false;
  std::array<std::uint8_t, 1> spill_{};
};

}  // namespace qv::lib
