// Adaptive Huffman coder of literals and match lengths, and the fixed prefix
// code of match offsets.
//
// One alphabet of 314 symbols: 0..255 are literal bytes, 256..313 match
// lengths 3..60.  Encoder and decoder start from the same tree and update it
// after every symbol, so no table is stored in the stream.  The tree lives
// in three arrays ordered by weight (the sibling property): a symbol's use
// bumps its leaf and every ancestor, and whenever a bump would break the
// order the node trades places with the last node of its old weight, which
// keeps the tree a Huffman tree in one pass from leaf to root.  When the
// root reaches RebuildLimit all weights are halved and the tree is rebuilt.
//
// A code is the root-to-leaf path.  The encoder walks it leaf to root into a
// 32-bit register and sends it with one PutBits call, or two when it is
// longer than 16 bits (the tree admits paths of up to about 22 steps; a
// 32-bit register holds them all), so the bits are those of the whole path.
//
// Offsets: the upper 6 bits through a fixed 3..8-bit prefix code, the lower
// 6 bits as they are.  The four code tables are built here at compile time
// by the rule that defines them.
#pragma once

#include <array>
#include <cstdint>

#include "engine/bit_io.h"
#include "engine/channels.h"

namespace qv::engine {

inline constexpr std::uint16_t SymbolCount = 314;
inline constexpr std::uint16_t NodeCount = 627;
inline constexpr std::uint16_t RootNode = 626;
inline constexpr std::uint16_t RebuildLimit = 32768;
// NodeChild values from NodeCount on mark leaves: NodeCount + symbol.
inline constexpr std::uint16_t LeafBase = NodeCount;
// The NodeParent entry that stands for no node.
inline constexpr std::uint16_t SpareParent = LeafBase + SymbolCount;
// Symbol of a match of length n is n + MatchSymbolBias (n = 3..60).
inline constexpr std::uint16_t MatchSymbolBias = 253;
inline constexpr std::uint16_t FirstMatchSymbol = 256;
// The update looks at the weights of this many positions at once.
inline constexpr std::uint16_t WeightScanWidth = 8;
inline constexpr std::uint16_t SentinelWeight = 65535;

// A full binary tree over the alphabet, root last; leaf marks fit 16 bits.
static_assert(NodeCount == 2 * SymbolCount - 1 && RootNode == NodeCount - 1);
static_assert(LeafBase + SymbolCount - 1 <= UINT16_MAX);
// The root's weight stays below the sentinel 65535 until it is halved.
static_assert(RebuildLimit < SentinelWeight);

// The longest code the model can hold.  Its weights stand in order with
// siblings side by side, so it is a Huffman tree of its weights: along a
// leaf's path each node weighs at least as much as the children of its
// sibling, the weights from the leaf up grow at least like Fibonacci
// numbers, and a root of at most RebuildLimit bounds the depth.
constexpr unsigned DeepestCode() {
  // Fibonacci(depth + 2) is the least root weight with a leaf at `depth`.
  std::uint32_t least = 1;   // Fibonacci(2): a root that is a leaf
  std::uint32_t before = 1;  // Fibonacci(1)
  unsigned depth = 0;
  for (;;) {
    const std::uint32_t next = least + before;
    if (next > RebuildLimit) return depth;
    before = least;
    least = next;
    ++depth;
  }
}
inline constexpr unsigned MaxCodeLength = DeepestCode();
static_assert(MaxCodeLength == 21);

// The first CodeTableBits bits of a code, looked up at once.  For each
// value of those bits: the positions the walk from the root passes, up to
// the leaf or to the last level of the table, and how many.  Each position
// of depth below CodeTableBits carries its depth and its code (labels), so
// the encoder's climb from a leaf ends at the first labelled node.  The
// coders that use the table keep it exact through every trade
// (engine/code_table.h); every other change of the model leaves it to be
// built again.
inline constexpr unsigned CodeTableBits = 8;
inline constexpr unsigned CodeTableSize = 1u << CodeTableBits;
static_assert(CodeTableBits <= 8, "a table's path holds eight levels, a label's code eight bits");

struct CodeTable {
  // Positions of levels 1..depth of the walk; eight, so one copy takes all.
  std::array<std::array<std::uint16_t, 8>, CodeTableSize> path{};
  std::array<std::uint8_t, CodeTableSize> depth{};
  // The position at the walk's last level (path[depth - 1]), for a walk
  // that goes on from it without waiting for the depth.
  std::array<std::uint16_t, CodeTableSize> last{};
  // Per position: its depth when below CodeTableBits (else 0) and its code.
  std::array<std::uint8_t, NodeCount> labelDepth{};
  std::array<std::uint8_t, NodeCount> labelCode{};
  bool valid = false;
};

struct HuffmanModel {
  // Weight of each position; entries 627 on are sentinels above every
  // weight, as many as the update's scan looks past a position at once.
  std::array<std::uint16_t, NodeCount + WeightScanWidth> NodeWeight{};
  // First child of an internal node (the second is next to it), or
  // LeafBase + symbol for a leaf.
  std::array<std::uint16_t, NodeCount> NodeChild{};
  // Parent of each position (the root's entry is 0), then from LeafBase on
  // the leaf map: the position of each symbol's leaf, then one spare entry
  // that a trade writes instead of a leaf's second child (SpareParent).
  std::array<std::uint16_t, NodeCount + SymbolCount + 1> NodeParent{};
  // The look-up table of the first code bits, while it is valid.
  CodeTable Table{};
};

void ResetModel(HuffmanModel& model);
void BumpSymbol(HuffmanModel& model, std::uint16_t symbol);
void RebuildModel(HuffmanModel& model);

// Sends the current code of `symbol` (0..313), then counts its use.  The
// pack drivers send runs of tokens through the code table (PutTokens,
// engine/token_coder.h; one symbol: PutSymbolByTable, engine/code_table.h);
// this one walks the parent links.
void PutSymbol(HuffmanModel& model, BitWriter& writer, OutputChannel& out, std::uint16_t symbol);
// Reads one symbol and counts its use.
std::uint16_t GetSymbol(HuffmanModel& model, BitReader& reader, InputChannel& in);

// Sends / reads a match offset 0..4095.
void PutOffset(BitWriter& writer, OutputChannel& out, std::uint16_t offset);
std::uint16_t GetOffset(BitReader& reader, InputChannel& in);

// --- offset prefix code -------------------------------------------------

struct OffsetTables {
  std::array<std::uint8_t, 64> CodeLen{};      // bits of the code of h
  std::array<std::uint8_t, 64> Code{};         // the code, left-aligned in 8 bits
  std::array<std::uint8_t, 256> DecodeHigh{};  // h whose code begins v
  std::array<std::uint8_t, 256> DecodeLen{};   // length of that code
};

constexpr OffsetTables BuildOffsetTables() {
  // How many upper-6-bit values get codes of 3, 4, ... 8 bits.
  constexpr std::array<unsigned, 6> codesOfLength{1, 3, 8, 12, 24, 16};
  OffsetTables t;
  unsigned h = 0;
  unsigned code = 0;
  for (unsigned length = 3; length <= 8; ++length) {
    for (unsigned n = 0; n < codesOfLength[length - 3]; ++n, ++h) {
      t.CodeLen[h] = static_cast<std::uint8_t>(length);
      t.Code[h] = static_cast<std::uint8_t>(code);
      const unsigned span = 1u << (8 - length);
      for (unsigned v = code; v < code + span; ++v) {
        t.DecodeHigh[v] = static_cast<std::uint8_t>(h);
        t.DecodeLen[v] = static_cast<std::uint8_t>(length);
      }
      code += span;
    }
  }
  return t;
}

inline constexpr OffsetTables Offsets = BuildOffsetTables();

// The prefix code is complete: every 8-bit value starts some code, so the
// decoder's table lookup never meets a hole.
static_assert(
    [] {
      for (const std::uint8_t length : Offsets.DecodeLen) {
        if (length < 3 || length > 8) return false;
      }
      return Offsets.DecodeHigh[255] == 63;
    }(),
    "offset prefix code incomplete");
inline constexpr const std::array<std::uint8_t, 64>& OffsetCodeLen = Offsets.CodeLen;
inline constexpr const std::array<std::uint8_t, 64>& OffsetCode = Offsets.Code;
inline constexpr const std::array<std::uint8_t, 256>& OffsetDecodeHigh = Offsets.DecodeHigh;
inline constexpr const std::array<std::uint8_t, 256>& OffsetDecodeLen = Offsets.DecodeLen;

}  // namespace qv::engine
