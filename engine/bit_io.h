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
#pragma once

#include <cstdint>

#include "engine/channels.h"

namespace qv::engine {

struct BitWriter {
  std::uint16_t OutBitBuffer = 0;  // pending bits at the top, first in bit 15
  std::uint16_t OutBitCount = 0;   // 0..7 between calls
  std::int32_t BytesOut = 0;       // coded bytes handed to PutByte
  // Symbol codes sent: the longest, and how many were longer than 16 bits.
  std::uint8_t LongestSymbolCode = 0;
  std::uint32_t LongSymbolCodes = 0;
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

}  // namespace qv::engine
