// Byte channels: the engine's only way in and out.
//
// The engine takes its input one byte at a time with GetByte and gives its
// output one byte at a time with PutByte.  Both work on a host-owned block of
// BlockSize bytes and call back into the host once per block: RefillHook when
// the input block is used up, FlushHook when the output block is full.  The
// per-byte path is inline: an index step, one load or store and one compare.
// Everything rarer (the last byte of a block, the end of input) goes through
// one out-of-line routine, so the hot loops stay small.
//
// End of input is the state index == 0 and count == 0, left by a refill that
// read nothing.  GetByte called there reads nothing, returns EndOfInputByte
// and counts the call in readsAtEnd; the unpack driver uses that count to
// tell the one byte of look-ahead that an intact stream fetches from bits
// that a cut-short stream really needed.
#pragma once

#include <cstdint>

namespace qv::engine {

inline constexpr std::uint16_t BlockSize = 10240;
// Indexes into a block are 16 bits wide, and the drivers add up to a
// match length (at most 60) or an eight-byte peek to one before comparing:
// the sums must stay clear of the top.  The first block holds the whole
// 4-byte size prefix of a stream.
static_assert(BlockSize <= UINT16_MAX - 64 && BlockSize >= 8);

// The byte GetByte returns at the end of input.
inline constexpr std::uint8_t EndOfInputByte = 0;

struct InputChannel {
  const std::uint8_t* block = nullptr;       // the host's InputBlock
  std::uint16_t index = 0;                   // next byte to deliver
  std::uint16_t count = 0;                   // valid bytes in block
  std::uint32_t readsAtEnd = 0;              // GetByte calls made at end of input
  void (*refillHook)(void* host) = nullptr;  // the host's RefillInput
  void* host = nullptr;

  bool Exhausted() const { return index == 0 && count == 0; }
};

struct OutputChannel {
  std::uint8_t* block = nullptr;  // the host's OutputBlock
  std::uint16_t index = 0;        // bytes waiting in block
  std::uint16_t limit = BlockSize;
  void (*flushHook)(void* host) = nullptr;  // the host's FlushOutput
  void* host = nullptr;
};

// Both channels of a program, and the host's request that the engine stop
// (set by a hook after a channel error; the drivers test it between symbols).
struct Channels {
  InputChannel input;
  OutputChannel output;
  bool stopRequested = false;
};

// The last byte of a block (then the refill) and reads at the end of input.
std::uint8_t GetByteSlow(InputChannel& in);

inline std::uint8_t GetByte(InputChannel& in) {
  if (in.index + 1 < in.count) [[likely]] {
    return in.block[in.index++];
  }
  return GetByteSlow(in);
}

inline void PutByte(OutputChannel& out, std::uint8_t byte) {
  out.block[out.index++] = byte;
  if (out.index == out.limit) [[unlikely]] {
    out.flushHook(out.host);
  }
}

}  // namespace qv::engine
