// The code table of the Huffman model (huffman.h), kept exact as the tree
// changes, and the encoder's climb that ends at the first labelled node.
//
// The table holds, for each value of the first CodeTableBits bits of a
// code, the positions the walk from the root passes down to the leaf or to
// the table's last level; each position above that level carries its
// depth and code.  A trade moves the contents of two positions, never the
// positions themselves, so the table changes only when one of the two is
// labelled, and then only under their codes: each such position has the
// entries under its code refilled from its new contents (labelling those
// down to the last level), and contents that moved below the labels lose
// theirs.  Nothing else needs a look: positions keep their parents.  Most
// trades happen far below the labels and cost two loads.
//
// Why it pays.  The decoder looks a code's first bits up at once instead
// of walking them bit by bit (engine/token_decoder.h), and the encoder
// climbs from a leaf only to the first labelled node: its code and the
// positions above it come from the labels and the table, so the climb
// over parent links, a chain of dependent loads with a hard exit, is
// mostly none or one step, and the update after it runs over the whole
// path counted by its depth.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/bit_io.h"
#include "engine/channels.h"
#include "engine/huffman.h"

namespace qv::engine {

// Builds the table and the labels from the model.
void BuildCodeTable(HuffmanModel& model);

// After a trade of the contents of positions p and q, one of them labelled.
void RetableTrade(HuffmanModel& model, std::uint16_t p, std::uint16_t q);

// Hears of each trade of the update (model_update.h) and keeps the table
// exact.
struct TableKeeper {
  HuffmanModel& m;
  void operator()(std::uint16_t p, std::uint16_t q) const {
    if ((m.Table.labelDepth[p] | m.Table.labelDepth[q]) == 0) [[likely]]
      return;
    RetableTrade(m, p, q);
  }
};

// A symbol's code, found by climbing from its leaf to the first labelled
// node: the path root to leaf for the update, the code's bits (the last in
// bit 0) and the leaf's position, which tells a coder that climbed ahead
// whether the climb survives the update before it.
struct Climb {
  // Levels 1..length; the table's eight levels are copied whole.
  std::array<std::uint16_t, MaxCodeLength + CodeTableBits> path;
  std::uint32_t code;
  unsigned length;
  std::uint16_t leaf;
};

// The climb from the leaf of `symbol` (the table must be valid): parent
// links up to the first labelled node (the root's children always are),
// the levels above it from the table.
inline void ClimbToLabel(const HuffmanModel& m, std::uint16_t symbol, Climb& c) {
  const CodeTable& t = m.Table;
  std::array<std::uint16_t, MaxCodeLength> climbed;
  unsigned steps = 0;
  std::uint32_t low = 0;
  std::uint16_t k = m.NodeParent[LeafBase + symbol];
  c.leaf = k;
  while (t.labelDepth[k] == 0) {  // never past the root
    low |= static_cast<std::uint32_t>(k & 1u) << steps;
    climbed[steps++] = k;
    k = m.NodeParent[k];
  }
  const unsigned top = t.labelDepth[k];
  std::memcpy(c.path.data(), t.path[t.labelCode[k] << (CodeTableBits - top)].data(), sizeof t.path[0]);
  for (unsigned i = 0; i < steps; ++i) c.path[top + i] = climbed[steps - 1 - i];
  c.length = top + steps;
  c.code = (static_cast<std::uint32_t>(t.labelCode[k]) << steps) | low;
}

// PutSymbol (huffman.h) through the table: the same bits and the same
// update, with the table kept exact.
void PutSymbolByTable(HuffmanModel& model, BitWriter& writer, OutputChannel& out, std::uint16_t symbol);

}  // namespace qv::engine
