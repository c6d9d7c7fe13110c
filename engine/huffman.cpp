// Adaptive Huffman coder: model updates, symbol and offset coding.
//
// BumpSymbol is the incremental update: one pass from the leaf to the root,
// with at most one exchange per level (a node whose new weight passes its
// right neighbour trades places with the last node of its old weight; the
// sentinel weight 65535 ends that scan, so the root never moves).
// RebuildModel halves the leaf weights (rounding up) and rebuilds the
// internal nodes by insertion with block moves, each new node placed after
// all nodes of equal weight.  Both are deterministic functions of the
// symbol sequence, which is what keeps encoder and decoder in step.
#include "engine/huffman.h"

#include <cstring>

namespace qv::engine {
namespace {

// Points both children of the node whose child value is `child` (or the
// leaf-map entry of a leaf) at `position`.
inline void AdoptChildren(HuffmanModel& m, std::uint16_t child, std::uint16_t position) {
  m.NodeParent[child] = position;
  if (child < LeafBase) m.NodeParent[child + 1] = position;
}

// Position of the last node whose weight is below `weight`, searching up
// from p + 1 (the sentinel ends the search).
inline std::uint16_t LastBelow(const HuffmanModel& m, std::uint16_t p, std::uint16_t weight) {
  std::uint16_t q = static_cast<std::uint16_t>(p + 1);
  while (m.NodeWeight[q + 1] < weight) ++q;
  return q;
}

void SwapNodes(HuffmanModel& m, std::uint16_t p, std::uint16_t q) {
  const std::uint16_t weight = m.NodeWeight[p];
  m.NodeWeight[p] = m.NodeWeight[q];
  m.NodeWeight[q] = weight;
  const std::uint16_t movedUp = m.NodeChild[p];
  const std::uint16_t movedDown = m.NodeChild[q];
  m.NodeChild[q] = movedUp;
  m.NodeChild[p] = movedDown;
  AdoptChildren(m, movedUp, q);
  AdoptChildren(m, movedDown, p);
}

void CollectHalvedLeaves(HuffmanModel& m) {
  unsigned j = 0;
  for (unsigned i = 0; i < NodeCount; ++i) {
    if (m.NodeChild[i] >= LeafBase) {
      m.NodeWeight[j] = static_cast<std::uint16_t>((m.NodeWeight[i] + 1u) / 2u);
      m.NodeChild[j] = m.NodeChild[i];
      ++j;
    }
  }
}

void BuildInternalNodes(HuffmanModel& m) {
  for (unsigned i = 0, j = SymbolCount; j < NodeCount; i += 2, ++j) {
    const auto weight = static_cast<std::uint16_t>(m.NodeWeight[i] + m.NodeWeight[i + 1]);
    unsigned k = j - 1;
    while (weight < m.NodeWeight[k]) --k;
    ++k;
    const std::size_t moved = j - k;
    std::memmove(&m.NodeWeight[k + 1], &m.NodeWeight[k], moved * sizeof m.NodeWeight[0]);
    std::memmove(&m.NodeChild[k + 1], &m.NodeChild[k], moved * sizeof m.NodeChild[0]);
    m.NodeWeight[k] = weight;
    m.NodeChild[k] = static_cast<std::uint16_t>(i);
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
  m.NodeWeight[NodeCount] = 65535;
  m.NodeParent[RootNode] = 0;
}

void RebuildModel(HuffmanModel& m) {
  CollectHalvedLeaves(m);
  BuildInternalNodes(m);
  for (std::uint16_t i = 0; i < NodeCount; ++i) AdoptChildren(m, m.NodeChild[i], i);
}

void BumpSymbol(HuffmanModel& m, std::uint16_t symbol) {
  if (m.NodeWeight[RootNode] == RebuildLimit) RebuildModel(m);
  std::uint16_t p = m.NodeParent[LeafBase + symbol];
  do {
    const auto weight = static_cast<std::uint16_t>(m.NodeWeight[p] + 1);
    m.NodeWeight[p] = weight;
    if (weight > m.NodeWeight[p + 1]) {
      const std::uint16_t q = LastBelow(m, p, weight);
      SwapNodes(m, p, q);
      p = q;
    }
    p = m.NodeParent[p];
  } while (p != 0);
}

void PutSymbol(HuffmanModel& m, BitWriter& w, OutputChannel& out, std::uint16_t symbol) {
  std::uint32_t code = 0;  // the path, first step in bit 31
  std::uint8_t length = 0;
  std::uint16_t k = m.NodeParent[LeafBase + symbol];
  do {
    code = (code >> 1) | (static_cast<std::uint32_t>(k & 1u) << 31);
    ++length;
    k = m.NodeParent[k];
  } while (k != RootNode);

  if (length > w.LongestSymbolCode) w.LongestSymbolCode = length;
  if (length <= 16) {
    PutBits(w, out, length, static_cast<std::uint16_t>(code >> 16));
  } else {
    ++w.LongSymbolCodes;
    PutBits(w, out, 16, static_cast<std::uint16_t>(code >> 16));
    PutBits(w, out, static_cast<std::uint8_t>(length - 16), static_cast<std::uint16_t>(code));
  }
  BumpSymbol(m, symbol);
}

std::uint16_t GetSymbol(HuffmanModel& m, BitReader& r, InputChannel& in) {
  std::uint16_t p = m.NodeChild[RootNode];
  while (p < LeafBase) p = m.NodeChild[p + ReadBit(r, in)];
  const auto symbol = static_cast<std::uint16_t>(p - LeafBase);
  BumpSymbol(m, symbol);
  return symbol;
}

void PutOffset(BitWriter& w, OutputChannel& out, std::uint16_t offset) {
  const unsigned high = offset >> 6;
  PutBits(w, out, OffsetCodeLen[high], static_cast<std::uint16_t>(OffsetCode[high] << 8));
  PutBits(w, out, 6, static_cast<std::uint16_t>((offset & 63u) << 10));
}

std::uint16_t GetOffset(BitReader& r, InputChannel& in) {
  unsigned v = ReadOctet(r, in);
  const unsigned high = OffsetDecodeHigh[v];
  const unsigned extraBits = OffsetDecodeLen[v] - 2u;
  for (unsigned n = 0; n < extraBits; ++n) v = ((v << 1) | ReadBit(r, in)) & 0xFFFFu;
  return static_cast<std::uint16_t>((v & 63u) | (high << 6));
}

}  // namespace qv::engine
