// Adaptive Huffman coder: model updates, symbol and offset coding.
//
// BumpSymbol is the incremental update: one pass from the leaf to the root,
// with at most one exchange per level (a node whose new weight passes its
// right neighbour trades places with the last node of its old weight; the
// sentinel weight 65535 ends that scan, so the root never moves).
// RebuildModel halves the leaf weights (rounding up) and rebuilds the
// internal nodes, each new node placed after all nodes of equal weight; it
// lays the positions out as one merge of the leaves and the new nodes, both
// of which come in weight order.  Both are deterministic functions of the
// symbol sequence, which is what keeps encoder and decoder in step.
//
// Why it is fast.  The tree changes after every symbol, so no code table
// can stand in for it: each symbol costs one root-to-leaf path, a chain of
// dependent loads, and the update of every node on it.  The work around
// that chain is kept small:
// - The update raises the weights from the leaf up to the first node that
//   must trade places (its weight equals its right neighbour's); only from
//   there on does it walk as usual.  Exchanges come about once in three
//   symbols.  PutSymbol walks leaf to root anyway to build the code, so it
//   raises the weights on that walk; GetSymbol walks root to leaf, keeps
//   the path, and afterwards raises the weights from its end upwards
//   straight from the path, without the parent links.  Neither looks at a
//   weight twice.
// - The search for the last node of a weight counts the run of lighter
//   weights eight at a time, without a branch per node.
// - GetSymbol walks on bits looked at ahead of the reader (bit_io.h) and
//   takes the code's bits in one go, with the same fetches as one bit at a
//   time; GetOffset takes its 9 to 14 bits from one look the same way.
#include "engine/huffman.h"

#include <array>
#include <cstring>

#include "engine/model_update.h"

namespace qv::engine {

using update::AdoptChildren;
using update::BumpFrom;

namespace {

// The leaves in position order (which is weight order), halved rounding up.
struct HalvedLeaves {
  std::array<std::uint16_t, SymbolCount + 1> weight;  // and a sentinel
  std::array<std::uint16_t, SymbolCount + 1> child;   // the last entry is scratch
};

void CollectHalvedLeaves(const HuffmanModel& m, HalvedLeaves& leaves) {
  unsigned j = 0;
  for (unsigned i = 0; i < NodeCount; ++i) {
    const std::uint16_t child = m.NodeChild[i];
    leaves.weight[j] = static_cast<std::uint16_t>((m.NodeWeight[i] + 1u) / 2u);
    leaves.child[j] = child;
    j += child >= LeafBase ? 1u : 0u;
  }
  leaves.weight[SymbolCount] = SentinelWeight;
}

// Lays the tree out again from its leaves: the n-th new node joins the
// nodes at positions 2n and 2n + 1 and goes after every node of its weight
// or less.  The new nodes come in order of weight, and so do the leaves, so
// the positions are a merge of the two sequences in which a leaf goes
// before a new node of its weight: each position is decided by one compare,
// with no search and no block moves.
void MergeLeavesAndNodes(HuffmanModel& m, const HalvedLeaves& leaves) {
  unsigned leaf = 0;
  unsigned node = 0;  // the next new node, joining positions 2 * node and 2 * node + 1
  for (unsigned position = 0; position < NodeCount; ++position) {
    // A new node's children must be in place before it: at the first two
    // positions, and whenever it is the pair just placed, a leaf comes.
    const bool nodeReady = 2 * node + 1 < position;
    const auto joined = static_cast<std::uint16_t>(nodeReady ? m.NodeWeight[2 * node] + m.NodeWeight[2 * node + 1] : 0);
    if (nodeReady && joined < leaves.weight[leaf]) {
      m.NodeWeight[position] = joined;
      m.NodeChild[position] = static_cast<std::uint16_t>(2 * node);
      ++node;
    } else {
      m.NodeWeight[position] = leaves.weight[leaf];
      m.NodeChild[position] = leaves.child[leaf];
      ++leaf;
    }
  }
}

}  // namespace

void ResetModel(HuffmanModel& m) {
  for (std::uint16_t s = 0; s < SymbolCount; ++s) {
    m.NodeWeight[s] = 1;
    m.NodeChild[s] = static_cast<std::uint16_t>(LeafBase + s);
    m.NodeParent[LeafBase + s] = s;
  }
  for (std::uint16_t i = 0, j = SymbolCount; j < NodeCount; i = static_cast<std::uint16_t>(i + 2), ++j) {
    m.NodeWeight[j] = static_cast<std::uint16_t>(m.NodeWeight[i] + m.NodeWeight[i + 1]);
    m.NodeChild[j] = i;
    m.NodeParent[i] = j;
    m.NodeParent[i + 1] = j;
  }
  for (unsigned i = NodeCount; i < m.NodeWeight.size(); ++i) m.NodeWeight[i] = SentinelWeight;
  m.NodeParent[RootNode] = 0;
  m.Table.valid = false;
}

void RebuildModel(HuffmanModel& m) {
  m.Table.valid = false;
  HalvedLeaves leaves;
  CollectHalvedLeaves(m, leaves);
  MergeLeavesAndNodes(m, leaves);
  for (std::uint16_t i = 0; i < NodeCount; ++i) AdoptChildren(m, m.NodeChild[i], i);
}

namespace {

// No node on the path had to trade places (positions lie below NodeCount).
constexpr std::uint16_t NoTrade = NodeCount;

// Room for the longest possible path; a Huffman tree of these weights is
// far shallower (about 22 levels), but the bound costs nothing.
using PathBuffer = std::array<std::uint16_t, NodeCount>;

// The longest code read from one peek of 64 bits (the register's bits plus
// the fetches, at most 15 more than the code, must fit in it).
constexpr unsigned MaxPeekedCode = 48;

}  // namespace

void BumpSymbol(HuffmanModel& m, std::uint16_t symbol) {
  m.Table.valid = false;
  if (m.NodeWeight[RootNode] == RebuildLimit) RebuildModel(m);
  BumpFrom(m, m.NodeParent[LeafBase + symbol]);
}

void PutSymbol(HuffmanModel& m, BitWriter& w, OutputChannel& out, std::uint16_t symbol) {
  m.Table.valid = false;
  const bool rebuild = m.NodeWeight[RootNode] == RebuildLimit;
  // The path is walked leaf to root, the order in which the update raises
  // the weights: up to the first node that must trade places they are
  // raised on the way (a node's right neighbour is never on the path
  // below it, so each comparison sees what the update would see), and the
  // regular update goes on from there once the code is sent.
  std::uint32_t code = 0;  // the path, first step in bit 31
  unsigned length = 0;
  std::uint16_t tradesFrom = rebuild ? 0 : NoTrade;
  std::uint16_t k = m.NodeParent[LeafBase + symbol];
  do {
    code = (code >> 1) | (static_cast<std::uint32_t>(k & 1u) << 31);
    ++length;
    if (tradesFrom == NoTrade) {
      const auto weight = static_cast<std::uint16_t>(m.NodeWeight[k] + 1);
      if (weight > m.NodeWeight[k + 1]) {
        tradesFrom = k;
      } else {
        m.NodeWeight[k] = weight;
      }
    }
    k = m.NodeParent[k];
  } while (k != RootNode);

  if (length <= 16) {
    PutBits(w, out, static_cast<std::uint8_t>(length), static_cast<std::uint16_t>(code >> 16));
  } else {
    PutBits(w, out, 16, static_cast<std::uint16_t>(code >> 16));
    PutBits(w, out, static_cast<std::uint8_t>(length - 16), static_cast<std::uint16_t>(code));
  }
  if (rebuild) {
    RebuildModel(m);
    BumpFrom(m, m.NodeParent[LeafBase + symbol]);
  } else if (tradesFrom != NoTrade) {
    BumpFrom(m, tradesFrom);
  } else {
    ++m.NodeWeight[RootNode];  // the root's neighbour is the sentinel: it never moves
  }
}

std::uint16_t GetSymbol(HuffmanModel& m, BitReader& r, InputChannel& in) {
  m.Table.valid = false;
  PathBuffer path;
  unsigned depth = 0;
  std::uint16_t p = m.NodeChild[RootNode];
  if (CanPeek(in)) [[likely]] {
    // Walk the tree on peeked bits, then take as many as the code used.
    std::uint64_t bits = PeekBits(r, in);
    const std::uint64_t peeked = bits;
    do {
      const auto position = static_cast<std::uint16_t>(p + (bits >> 63));
      bits <<= 1;
      path[depth++] = position;
      p = m.NodeChild[position];
    } while (p < LeafBase);
    if (depth <= MaxPeekedCode) [[likely]] {
      TakePeekedBits(r, in, peeked, depth, FetchesForBits(r.InBitCount, depth));
    } else {  // cannot happen for a tree of these weights; read it again bit by bit
      depth = 0;
      p = m.NodeChild[RootNode];
    }
  }
  if (depth == 0) {  // near the end of the block, and at the end of the input
    do {
      const auto position = static_cast<std::uint16_t>(p + ReadBit(r, in));
      path[depth++] = position;
      p = m.NodeChild[position];
    } while (p < LeafBase);
  }
  const auto symbol = static_cast<std::uint16_t>(p - LeafBase);
  update::BumpWalked(m, symbol, path.data(), depth);
  return symbol;
}

void PutOffset(BitWriter& w, OutputChannel& out, std::uint16_t offset) {
  const unsigned high = offset >> 6;
  PutBits(w, out, OffsetCodeLen[high], static_cast<std::uint16_t>(OffsetCode[high] << 8));
  PutBits(w, out, 6, static_cast<std::uint16_t>((offset & 63u) << 10));
}

std::uint16_t GetOffset(BitReader& r, InputChannel& in) {
  if (CanPeek(in)) [[likely]] {
    // The octet, then its 1..6 further bits, from one peek.
    const std::uint64_t peeked = PeekBits(r, in);
    const unsigned octetFetches = FetchesForOctet(r.InBitCount);
    const auto v = static_cast<unsigned>(peeked >> 56);
    const unsigned high = OffsetDecodeHigh[v];
    const unsigned extraBits = OffsetDecodeLen[v] - 2u;
    const auto low = static_cast<unsigned>(peeked >> (56 - extraBits)) & 63u;
    const unsigned afterOctet = r.InBitCount + 8 * octetFetches - 8;
    TakePeekedBits(r, in, peeked, 8 + extraBits, octetFetches + FetchesForBits(afterOctet, extraBits));
    return static_cast<std::uint16_t>(low | (high << 6));
  }
  unsigned v = ReadOctet(r, in);
  const unsigned high = OffsetDecodeHigh[v];
  const unsigned extraBits = OffsetDecodeLen[v] - 2u;
  for (unsigned n = 0; n < extraBits; ++n) v = ((v << 1) | ReadBit(r, in)) & 0xFFFFu;
  return static_cast<std::uint16_t>((v & 63u) | (high << 6));
}

}  // namespace qv::engine
