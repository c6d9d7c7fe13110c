// The pack drivers' coder: a run of tokens sent at once, each symbol's code
// found while the one before it is still being counted.
//
// Both pack drivers know their tokens before they code them: the parallel
// pack's coder has every match of the positions behind the slowest lane,
// and the one-thread pack collects the tokens of its steps up to the next
// progress line.  PutTokens sends such a run exactly as PutSymbolByTable
// and PutOffset send its tokens one by one: the same bits, the same bytes
// handed to the channel at the same points, the same model and code table
// afterwards.
//
// Why it is fast.  A symbol's cost is two dependent chains: the climb from
// its leaf to the first labelled node (code_table.h), and the update that
// counts its use (model_update.h), whose exit is hard to predict.  Taken
// one symbol at a time the climb waits for the update before it, and a
// mispredicted exit throws away whatever the processor had begun of it.
// So the next symbol's climb runs before this symbol's update, on the tree
// as it was.  It still stands unless the update traded a position at or
// above the next symbol's leaf, which one compare tells (BumpWalked
// reports the highest traded position):
// - a trade of positions p < q changes the contents of p and q and the
//   parent links of their children, all below q; positions themselves
//   keep their parents;
// - the climb reads the leaf map entry of its symbol (changed only when
//   its leaf is at p or q), the parent links and labels of positions from
//   its leaf up, and the table's path to the first labelled node, whose
//   levels are that node and its ancestors;
// - the table keeper relabels only p, q and positions below them, and an
//   entry it refills keeps the levels above the relabelled position.
// So when every traded position lies below the next leaf, nothing the
// climb read has changed; otherwise (or after a rebuild) it is redone.
// The code's bits and a match's offset go out together, through a 64-bit
// register that hands whole bytes to the channel, eight at a time where
// the channel's block has room.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/bit_io.h"
#include "engine/channels.h"
#include "engine/huffman.h"
#include "engine/match_finder.h"

namespace qv::engine {

// A token as the coder sends it: its symbol (a literal byte, or a match
// length plus MatchSymbolBias) and, for a match, the offset.
struct CoderToken {
  std::uint16_t symbol = 0;
  std::uint16_t offset = 0;
};

// The token for the match of `length` bytes at `offset` where the literal
// `byte` stands (the length already cut to the bytes that remain): a
// literal when the match is too short to code.
constexpr CoderToken TokenFor(std::uint8_t byte, std::uint16_t length, std::uint16_t offset) {
  if (length <= MatchThreshold) return {byte, 0};
  return {static_cast<std::uint16_t>(length + MatchSymbolBias), offset};
}

// The bytes a token covers.
constexpr std::uint16_t TokenLength(CoderToken token) {
  return token.symbol < FirstMatchSymbol ? std::uint16_t{1}
                                         : static_cast<std::uint16_t>(token.symbol - MatchSymbolBias);
}

// Sends `count` tokens as PutSymbolByTable and PutOffset would one after
// another, counting each symbol's use in `model` and keeping its code table
// exact.
void PutTokens(HuffmanModel& model, BitWriter& writer, OutputChannel& out, const CoderToken* tokens, std::size_t count);

}  // namespace qv::engine
