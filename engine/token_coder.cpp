// The pack drivers' run coder (see token_coder.h).
#include "engine/token_coder.h"

#include <bit>
#include <cstring>
#include <utility>

#include "engine/code_table.h"
#include "engine/model_update.h"

namespace qv::engine {
namespace {

// Bits waiting to go out, the first in bit 63; fewer than 8 between tokens.
struct PendingBits {
  std::uint64_t bits;
  unsigned count;
};

// A token's bits: its code, then for a match the offset's prefix code and
// its six low bits, chosen by a mask rather than a branch (whether a token
// is a match is no easier to predict than the token).  At most 21 + 14.
inline void AppendToken(PendingBits& p, const Climb& c, CoderToken token) {
  const unsigned high = token.offset >> 6u;
  const unsigned prefixLength = OffsetCodeLen[high];
  const unsigned offsetBits =
      (static_cast<unsigned>(OffsetCode[high] >> (8u - prefixLength)) << 6u) | (token.offset & 63u);
  const unsigned isMatch = token.symbol >= FirstMatchSymbol ? 1u : 0u;
  const unsigned offsetCount = (prefixLength + 6u) & (0u - isMatch);
  const std::uint64_t value = (static_cast<std::uint64_t>(c.code) << offsetCount) | (offsetBits & (0u - isMatch));
  const unsigned total = c.length + offsetCount;
  p.bits |= value << (64u - p.count - total);
  p.count += total;
}
static_assert(MaxCodeLength + 8 + 6 + 7 <= 64, "a token and the bits before it fit the register");

// Hands the whole bytes on, as PutBits would have one at a time: eight
// bytes in one store where the block has room (the channel's index never
// reaches its limit then, so no flush is due), else byte by byte.
inline void SendWholeBytes(PendingBits& p, BitWriter& w, OutputChannel& out) {
  const unsigned bytes = p.count >> 3u;
  if (out.limit - out.index >= 8) [[likely]] {
    std::uint64_t word = p.bits;
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(out.block + out.index, &word, sizeof word);
    out.index = static_cast<std::uint16_t>(out.index + bytes);
    p.bits <<= 8u * bytes;  // at most 5 bytes: the shift stays below 64
    p.count &= 7u;
    w.BytesOut += static_cast<std::int32_t>(bytes);
    return;
  }
  for (; p.count >= 8; p.count -= 8) {
    PutByte(out, static_cast<std::uint8_t>(p.bits >> 56));
    p.bits <<= 8;
    ++w.BytesOut;
  }
}

}  // namespace

void PutTokens(HuffmanModel& m, BitWriter& w, OutputChannel& out, const CoderToken* tokens, std::size_t count) {
  if (count == 0) return;
  if (!m.Table.valid) BuildCodeTable(m);
  PendingBits pending{static_cast<std::uint64_t>(w.OutBitBuffer) << 48, w.OutBitCount};
  Climb climbs[2];
  Climb* current = &climbs[0];
  Climb* next = &climbs[1];
  ClimbToLabel(m, tokens[0].symbol, *current);
  for (std::size_t i = 0;;) {
    const CoderToken token = tokens[i];
    AppendToken(pending, *current, token);
    SendWholeBytes(pending, w, out);
    const bool more = ++i < count;
    if (more) ClimbToLabel(m, tokens[i].symbol, *next);  // on the tree before this symbol's update
    const std::uint16_t moved =
        update::BumpWalked(m, token.symbol, current->path.data(), current->length, TableKeeper{m});
    if (moved == update::AllMoved) [[unlikely]]
      BuildCodeTable(m);
    if (!more) break;
    if (moved >= next->leaf) [[unlikely]]
      ClimbToLabel(m, tokens[i].symbol, *next);
    std::swap(current, next);
  }
  w.OutBitBuffer = static_cast<std::uint16_t>(pending.bits >> 48);
  w.OutBitCount = static_cast<std::uint16_t>(pending.count);
}

}  // namespace qv::engine
