// The code table and the encoder's climb through it (see code_table.h).
#include "engine/code_table.h"

#include <array>
#include <cstring>

#include "engine/model_update.h"

namespace qv::engine {
namespace {

// Clears the labels of `position` and of the labelled nodes below it.
void ClearLabels(const HuffmanModel& m, CodeTable& t, std::uint16_t position) {
  if (t.labelDepth[position] == 0) return;  // the labelled set is closed upward
  t.labelDepth[position] = 0;
  const std::uint16_t child = m.NodeChild[position];
  if (child < LeafBase) {
    ClearLabels(m, t, child);
    ClearLabels(m, t, static_cast<std::uint16_t>(child + 1));
  }
}

// Labels `position` (at `depth`, reached by `code`; `path` holds the
// positions of levels 1..depth) and its subtree down to the table's last
// level, fills the table entries under it, and clears stale labels below.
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
    t.last[e] = path[depth - 1];
  }
}

void Build(const HuffmanModel& m, CodeTable& t) {
  t.labelDepth.fill(0);
  std::array<std::uint16_t, 8> path{};
  const std::uint16_t child = m.NodeChild[RootNode];
  for (unsigned bit = 0; bit < 2; ++bit) {
    path[0] = static_cast<std::uint16_t>(child + bit);
    Label(m, t, path[0], 1, bit, path);
  }
  t.valid = true;
}

// Refills the two entries under `position`, labelled just above the
// table's last level and reached by `code`, whose levels down to it stand
// as they were, and clears the labels its new children carry from above.
// Kept inline in both places Retable uses it: the compiler's own choice,
// one call out of line, cost a fifth more instructions in the table's
// upkeep.
[[gnu::always_inline]] inline void RefillLastLevel(const HuffmanModel& m, CodeTable& t, std::uint16_t position,
                                                   unsigned code) {
  constexpr unsigned depth = CodeTableBits - 1;
  const unsigned e = code << 1;
  const std::uint16_t child = m.NodeChild[position];
  if (child >= LeafBase) {
    t.depth[e] = t.depth[e + 1] = static_cast<std::uint8_t>(depth);
    t.last[e] = t.last[e + 1] = position;
    return;
  }
  t.depth[e] = t.depth[e + 1] = static_cast<std::uint8_t>(CodeTableBits);
  for (unsigned bit = 0; bit < 2; ++bit) {
    const auto below = static_cast<std::uint16_t>(child + bit);
    t.path[e + bit][depth] = t.last[e + bit] = below;
    ClearLabels(m, t, below);
  }
}

// After a trade of the contents of `position` with another's: refill what
// the table shows under it, or clear the labels its new contents carry
// from above.  Trades one and two levels above the table's last (on the
// corpus 61% and 30% of the trades the table sees) refill their entries
// directly; only the rarer ones higher up relabel recursively.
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
  if (depth == CodeTableBits - 1) {
    RefillLastLevel(m, t, position, code);
    return;
  }
  if (depth == CodeTableBits - 2) {
    // Four entries, whose levels down to `position` stand; its children are
    // labelled afresh and refilled as trades one level above the last.
    const unsigned first = code << 2;
    const std::uint16_t child = m.NodeChild[position];
    if (child >= LeafBase) {
      for (unsigned e = first; e < first + 4; ++e) {
        t.depth[e] = static_cast<std::uint8_t>(depth);
        t.last[e] = position;
      }
      return;
    }
    for (unsigned bit = 0; bit < 2; ++bit) {
      const auto below = static_cast<std::uint16_t>(child + bit);
      const unsigned belowCode = code * 2 + bit;
      t.labelDepth[below] = static_cast<std::uint8_t>(depth + 1);
      t.labelCode[below] = static_cast<std::uint8_t>(belowCode);
      t.path[belowCode << 1][depth] = t.path[(belowCode << 1) + 1][depth] = below;
      RefillLastLevel(m, t, below, belowCode);
    }
    return;
  }
  std::array<std::uint16_t, 8> path = t.path[code << (CodeTableBits - depth)];  // its ancestors stay
  Label(m, t, position, depth, code, path);
}

}  // namespace

void BuildCodeTable(HuffmanModel& m) { Build(m, m.Table); }

void RetableTrade(HuffmanModel& m, std::uint16_t p, std::uint16_t q) {
  Retable(m, m.Table, p);
  Retable(m, m.Table, q);
}

void PutSymbolByTable(HuffmanModel& m, BitWriter& w, OutputChannel& out, std::uint16_t symbol) {
  if (!m.Table.valid) Build(m, m.Table);
  Climb c;
  ClimbToLabel(m, symbol, c);
  const std::uint32_t code = c.code << (32 - c.length);
  if (c.length <= 16) {
    PutBits(w, out, static_cast<std::uint8_t>(c.length), static_cast<std::uint16_t>(code >> 16));
  } else {
    PutBits(w, out, 16, static_cast<std::uint16_t>(code >> 16));
    PutBits(w, out, static_cast<std::uint8_t>(c.length - 16), static_cast<std::uint16_t>(code));
  }
  if (update::BumpWalked(m, symbol, c.path.data(), c.length, TableKeeper{m}) == update::AllMoved) Build(m, m.Table);
}

}  // namespace qv::engine
