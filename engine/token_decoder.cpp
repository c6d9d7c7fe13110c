// The unpack driver's fast path (see token_decoder.h).
#include "engine/token_decoder.h"

#include <bit>
#include <cstring>
#include <utility>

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

// A symbol's code walked root to leaf: the positions below the root.
struct Walk {
  std::array<std::uint16_t, NodeCount> path;  // positions strictly descend: never more
  unsigned depth;
  std::uint16_t symbol;
};

inline void WalkCode(const HuffmanModel& m, const CodeTable& t, BitBuffer& b, Walk& w) {
  const auto entry = static_cast<unsigned>(b.bits >> (64 - CodeTableBits));
  unsigned depth = t.depth[entry];
  std::memcpy(w.path.data(), t.path[entry].data(), sizeof t.path[entry]);
  std::uint64_t bits = b.bits << depth;
  std::uint16_t p = m.NodeChild[w.path[depth - 1]];
  while (p < LeafBase) {
    const auto position = static_cast<std::uint16_t>(p + (bits >> 63));
    bits <<= 1;
    w.path[depth++] = position;
    p = m.NodeChild[position];
  }
  b.bits = bits;
  b.count -= depth;
  w.depth = depth;
  w.symbol = static_cast<std::uint16_t>(p - LeafBase);
}

// Labels `position` (at `depth`, reached by `code`; `path` holds the
// positions of levels 1..depth) and its subtree down to the table's last
// level, fills the table entries under it, and clears stale labels below.
void ClearLabels(const HuffmanModel& m, CodeTable& t, std::uint16_t position) {
  if (t.labelDepth[position] == 0) return;  // the labelled set is closed upward
  t.labelDepth[position] = 0;
  const std::uint16_t child = m.NodeChild[position];
  if (child < LeafBase) {
    ClearLabels(m, t, child);
    ClearLabels(m, t, static_cast<std::uint16_t>(child + 1));
  }
}

void Label(const HuffmanModel& m, CodeTable& t, std::uint16_t position, unsigned depth, unsigned code,
           std::array<std::uint16_t, 8>& path) {
  const std::uint16_t child = m.NodeChild[position];
  if (depth == CodeTableBits) {
    ClearLabels(m, t, position);
  } else {
    t.labelDepth[position] = static_cast<std::uint8_t>(depth);
    t.labelCode[position] = static_cast<std::uint8_t>(code);
    if (child < LeafBase) {
      for (unsigned bit = 0; bit < 2; ++bit) {
        path[depth] = static_cast<std::uint16_t>(child + bit);
        Label(m, t, path[depth], depth + 1, code * 2 + bit, path);
      }
      return;
    }
  }
  const unsigned first = code << (CodeTableBits - depth);
  for (unsigned e = first; e < first + (1u << (CodeTableBits - depth)); ++e) {
    t.path[e] = path;
    t.depth[e] = static_cast<std::uint8_t>(depth);
  }
}

void BuildTable(const HuffmanModel& m, CodeTable& t) {
  t.labelDepth.fill(0);
  std::array<std::uint16_t, 8> path{};
  const std::uint16_t child = m.NodeChild[RootNode];
  for (unsigned bit = 0; bit < 2; ++bit) {
    path[0] = static_cast<std::uint16_t>(child + bit);
    Label(m, t, path[0], 1, bit, path);
  }
  t.valid = true;
}

// After a trade of the contents of `position` with another's: refill what
// the table shows under it, or clear the labels its new contents carry
// from above.
void Retable(const HuffmanModel& m, CodeTable& t, std::uint16_t position) {
  const unsigned depth = t.labelDepth[position];
  if (depth == 0) {
    const std::uint16_t child = m.NodeChild[position];
    if (child < LeafBase) {
      ClearLabels(m, t, child);
      ClearLabels(m, t, static_cast<std::uint16_t>(child + 1));
    }
    return;
  }
  const unsigned code = t.labelCode[position];
  std::array<std::uint16_t, 8> path = t.path[code << (CodeTableBits - depth)];  // its ancestors stay
  Label(m, t, position, depth, code, path);
}

// Hears of each trade of the update and keeps the table exact.
struct TableKeeper {
  const HuffmanModel& m;
  CodeTable& t;
  void operator()(std::uint16_t p, std::uint16_t q) const {
    if ((t.labelDepth[p] | t.labelDepth[q]) == 0) [[likely]]
      return;
    Retable(m, t, p);
    Retable(m, t, q);
  }
};

// The 3..8-bit prefix of the high six bits and the six low bits.
inline unsigned ReadDistance(BitBuffer& b) {
  const auto v = static_cast<unsigned>(b.bits >> 56);
  const unsigned prefix = OffsetDecodeLen[v];
  const auto low = static_cast<unsigned>(b.bits >> (58 - prefix)) & 63u;
  b.bits <<= prefix + 6;
  b.count -= prefix + 6;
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

TokenRun RunTokens(HuffmanModel& m, CodeTable& t, BitReader& r, InputChannel& in, std::uint8_t* out,
                   const std::uint8_t* outLimit) {
  if (!t.valid) BuildTable(m, t);
  BitBuffer b{static_cast<std::uint64_t>(r.InBitBuffer) << 48, r.InBitCount, in.block + in.index};
  const std::uint8_t* const lastRefill = in.block + in.count - FastInputMargin;
  Walk walks[2];
  Walk* current = &walks[0];
  Walk* next = &walks[1];
  Refill(b);
  WalkCode(m, t, b, *current);
  BitBuffer afterToken;
  std::uint8_t* tokenStart;
  for (;;) {
    tokenStart = out;
    const std::uint16_t symbol = current->symbol;
    unsigned distance = 0;
    if (symbol >= FirstMatchSymbol) distance = ReadDistance(b);
    afterToken = b;
    Refill(b);
    const BitBuffer beforeNext = b;
    WalkCode(m, t, b, *next);  // on the tree before this symbol's update
    const std::uint16_t moved = update::BumpWalked(m, symbol, current->path.data(), current->depth, TableKeeper{m, t});
    if (moved == update::AllMoved) [[unlikely]]
      BuildTable(m, t);
    if (moved >= next->path[next->depth - 1]) [[unlikely]] {
      b = beforeNext;
      WalkCode(m, t, b, *next);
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
