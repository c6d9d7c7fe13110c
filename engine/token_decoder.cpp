// The unpack driver's fast path (see token_decoder.h).
#include "engine/token_decoder.h"

#include <bit>
#include <cstring>
#include <utility>

#include "engine/code_table.h"
#include "engine/model_update.h"

namespace qv::engine {
namespace {

// The bits ahead of the decoder: `count` valid bits at the top of `bits`
// (zeros below), taken from the bytes before `next`.
struct BitBuffer {
  std::uint64_t bits;
  unsigned count;
  const std::uint8_t* next;
};

inline std::uint64_t LoadBigEndian(const std::uint8_t* p) {
  std::uint64_t value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
}

// Tops the buffer up to 56..63 bits with whole bytes, without a branch.
inline void Refill(BitBuffer& b) {
  b.bits |= LoadBigEndian(b.next) >> b.count;
  b.next += (63 - b.count) >> 3;
  b.count |= 56;
}

// A symbol's code walked root to leaf: the levels the table holds are read
// from its entry in place, those below it were walked.
struct Walk {
  const std::uint16_t* top;  // the entry's levels 1..topDepth
  unsigned topDepth;
  std::array<std::uint16_t, NodeCount> path;  // levels topDepth + 1 .. depth at their index
  unsigned depth;
  std::uint16_t leaf;  // position of the leaf
  std::uint16_t symbol;
};

inline void WalkCode(const HuffmanModel& m, BitBuffer& b, Walk& w) {
  const CodeTable& t = m.Table;
  const auto entry = static_cast<unsigned>(b.bits >> (64 - CodeTableBits));
  unsigned depth = t.depth[entry];
  w.top = t.path[entry].data();
  w.topDepth = depth;
  std::uint64_t bits = b.bits << depth;
  std::uint16_t position = t.last[entry];
  std::uint16_t p = m.NodeChild[position];
  while (p < LeafBase) {
    position = static_cast<std::uint16_t>(p + (bits >> 63));
    bits <<= 1;
    w.path[depth++] = position;
    p = m.NodeChild[position];
  }
  b.bits = bits;
  b.count -= depth;
  w.depth = depth;
  w.leaf = position;
  w.symbol = static_cast<std::uint16_t>(p - LeafBase);
}

// The 3..8-bit prefix of the high six bits and the six low bits, taken
// only after a match symbol.  Decoded after every symbol and consumed by a
// mask, without a branch: whether a symbol is a literal is no easier to
// predict than the symbol itself, and the output step asks it again.
inline unsigned ReadDistanceIf(BitBuffer& b, bool match) {
  const auto v = static_cast<unsigned>(b.bits >> 56);
  const unsigned prefix = OffsetDecodeLen[v];
  const auto low = static_cast<unsigned>(b.bits >> (58 - prefix)) & 63u;
  const unsigned taken = (prefix + 6) & (0u - static_cast<unsigned>(match));
  b.bits <<= taken;
  b.count -= taken;
  return ((static_cast<unsigned>(OffsetDecodeHigh[v]) << 6) | low) + 1;
}

// Leaves the reader as reading bit by bit would after a token: it holds
// 8..15 bits, fetched up to one byte past the byte of the next bit.
inline void HandBack(const BitBuffer& b, BitReader& r, InputChannel& in) {
  const unsigned held = 8 + (b.count & 7u);
  const auto top = static_cast<std::uint16_t>(b.bits >> 48);
  r.InBitBuffer = static_cast<std::uint16_t>(top & ~(0xFFFFu >> held));
  r.InBitCount = static_cast<std::uint8_t>(held);
  in.index = static_cast<std::uint16_t>(b.next - in.block - (b.count - held) / 8);
}

}  // namespace

TokenRun RunTokens(HuffmanModel& m, BitReader& r, InputChannel& in, std::uint8_t* out, const std::uint8_t* outLimit) {
  if (!m.Table.valid) BuildCodeTable(m);
  BitBuffer b{static_cast<std::uint64_t>(r.InBitBuffer) << 48, r.InBitCount, in.block + in.index};
  const std::uint8_t* const lastRefill = in.block + in.count - FastInputMargin;
  Walk walks[2];
  Walk* current = &walks[0];
  Walk* next = &walks[1];
  Refill(b);
  WalkCode(m, b, *current);
  BitBuffer afterToken;
  std::uint8_t* tokenStart;
  for (;;) {
    tokenStart = out;
    const std::uint16_t symbol = current->symbol;
    const unsigned distance = ReadDistanceIf(b, symbol >= FirstMatchSymbol);
    afterToken = b;
    Refill(b);
    const BitBuffer beforeNext = b;
    WalkCode(m, b, *next);  // on the tree before this symbol's update
    const std::uint16_t moved = update::BumpWalkedInParts(m, symbol, current->top, current->topDepth,
                                                          current->path.data(), current->depth, TableKeeper{m});
    if (moved == update::AllMoved) [[unlikely]]
      BuildCodeTable(m);
    if (moved >= next->leaf) [[unlikely]] {
      b = beforeNext;
      WalkCode(m, b, *next);
    }
    if (symbol < FirstMatchSymbol) {
      *out++ = static_cast<std::uint8_t>(symbol);
    } else {
      const unsigned length = symbol - MatchSymbolBias;
      CopyWithinWindow(out, distance, length);
      out += length;
    }
    if (out >= outLimit || b.next > lastRefill) break;
    std::swap(current, next);
  }
  HandBack(afterToken, r, in);
  return {out, tokenStart};
}

}  // namespace qv::engine
