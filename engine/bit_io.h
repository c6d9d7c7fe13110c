// Bit writer and bit reader of the coded stream.
//
// Bits are packed most significant bit first.  The writer keeps its pending
// bits at the top of a 16-bit register and hands each finished byte to
// PutByte; BytesOut counts those bytes (the coded stream only, not the size
// prefix in front of it).  The reader keeps its fetched, unused bits at the
// top of a 16-bit register and tops it up to at least 9 bits before every
// read, so a stream's last bit is always read with one byte of look-ahead.
//
// Everything here is inline: these run once per code bit or per token, and
// the channel calls they make are inline index steps in the common case.
// The decoders also look ahead into the input block (below), which lets
// them take a whole code at once while fetching exactly the bytes, at
// exactly the points, that reading it bit by bit would.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/channels.h"

namespace qv::engine {

struct BitWriter {
  std::uint16_t OutBitBuffer = 0;  // pending bits at the top, first in bit 15
  std::uint16_t OutBitCount = 0;   // 0..7 between calls
  std::int32_t BytesOut = 0;       // coded bytes handed to PutByte
};

struct BitReader {
  std::uint16_t InBitBuffer = 0;  // unused bits at the top, next in bit 15
  std::uint8_t InBitCount = 0;    // 0..16
};

// Sends the `count` (1..16) bits standing at the top of `bits`; the bits
// below them are zero.
inline void PutBits(BitWriter& w, OutputChannel& out, std::uint8_t count, std::uint16_t bits) {
  w.OutBitBuffer = static_cast<std::uint16_t>(w.OutBitBuffer | (bits >> w.OutBitCount));
  w.OutBitCount = static_cast<std::uint16_t>(w.OutBitCount + count);
  if (w.OutBitCount < 8) return;
  PutByte(out, static_cast<std::uint8_t>(w.OutBitBuffer >> 8));
  w.OutBitCount = static_cast<std::uint16_t>(w.OutBitCount - 8);
  if (w.OutBitCount >= 8) {
    PutByte(out, static_cast<std::uint8_t>(w.OutBitBuffer));
    w.BytesOut += 2;
    w.OutBitCount = static_cast<std::uint16_t>(w.OutBitCount - 8);
    // What is left unsent are the last OutBitCount bits of this call.
    w.OutBitBuffer = static_cast<std::uint16_t>(static_cast<std::uint32_t>(bits) << (count - w.OutBitCount));
  } else {
    w.OutBitBuffer = static_cast<std::uint16_t>(w.OutBitBuffer << 8);
    w.BytesOut += 1;
  }
}

// Completes a partial last byte with zero bits and sends it.  The register
// is left as it is.
inline void FlushBits(BitWriter& w, OutputChannel& out) {
  if (w.OutBitCount > 0) {
    PutByte(out, static_cast<std::uint8_t>(w.OutBitBuffer >> 8));
    w.BytesOut += 1;
  }
}

inline void TopUpBits(BitReader& r, InputChannel& in) {
  while (r.InBitCount <= 8) {
    r.InBitBuffer = static_cast<std::uint16_t>(r.InBitBuffer | (GetByte(in) << (8 - r.InBitCount)));
    r.InBitCount = static_cast<std::uint8_t>(r.InBitCount + 8);
  }
}

inline std::uint8_t ReadBit(BitReader& r, InputChannel& in) {
  TopUpBits(r, in);
  const auto bit = static_cast<std::uint8_t>(r.InBitBuffer >> 15);
  r.InBitBuffer = static_cast<std::uint16_t>(r.InBitBuffer << 1);
  r.InBitCount = static_cast<std::uint8_t>(r.InBitCount - 1);
  return bit;
}

inline std::uint8_t ReadOctet(BitReader& r, InputChannel& in) {
  TopUpBits(r, in);
  const auto octet = static_cast<std::uint8_t>(r.InBitBuffer >> 8);
  r.InBitBuffer = static_cast<std::uint16_t>(r.InBitBuffer << 8);
  r.InBitCount = static_cast<std::uint8_t>(r.InBitCount - 8);
  return octet;
}

// --- reading ahead without fetching ---------------------------------------
//
// The decoders may look at the bits that follow the register: the bytes of
// the input block that GetByte has not yet handed out.  Looking is free of
// side effects; only taking a byte can refill the block.  So a decoder peeks
// at the next 64 bits, finds out how many it uses, and then brings the
// register to exactly the state that reading those bits one at a time
// would have left, fetching the same bytes at the same points: nothing
// about the stream, its look-ahead or the refills changes.

// True when the next eight unfetched bytes are in the block: then a peek
// sees 64 stream bits and up to seven bytes can be taken without a refill.
inline bool CanPeek(const InputChannel& in) { return in.index + 8u <= in.count; }

// The next 64 bits of the stream, first bit in bit 63.  Requires CanPeek.
inline std::uint64_t PeekBits(const BitReader& r, const InputChannel& in) {
  std::uint64_t next;
  std::memcpy(&next, in.block + in.index, sizeof next);
  if constexpr (std::endian::native == std::endian::little) next = __builtin_bswap64(next);
  return (static_cast<std::uint64_t>(r.InBitBuffer) << 48) | (next >> r.InBitCount);
}

// Bytes that ReadBit fetches while reading `bits` bits from a register
// that holds `count`: it tops up whenever 8 or fewer are left before a bit.
constexpr unsigned FetchesForBits(unsigned count, unsigned bits) {
  return bits + 8 > count ? (bits + 8 - count + 7) / 8 : 0;
}

// Bytes that ReadOctet fetches first: it tops up to at least 9 bits.
constexpr unsigned FetchesForOctet(unsigned count) { return count >= 9 ? 0 : (9 - count + 7) / 8; }

// Takes `used` bits of a peek and `fetched` bytes of the block (at most 7,
// as worked out by the two functions above): the register is left holding
// the bits that follow, as reading them one at a time would leave it.
inline void TakePeekedBits(BitReader& r, InputChannel& in, std::uint64_t peeked, unsigned used, unsigned fetched) {
  const unsigned count = r.InBitCount + 8 * fetched - used;  // 1..16
  const auto top = static_cast<std::uint16_t>((peeked << used) >> 48);
  r.InBitBuffer = static_cast<std::uint16_t>(top & ~(0xFFFFu >> count));
  r.InBitCount = static_cast<std::uint8_t>(count);
  in.index = static_cast<std::uint16_t>(in.index + fetched);
}

}  // namespace qv::engine
