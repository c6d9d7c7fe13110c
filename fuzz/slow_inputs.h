// Inputs crafted to make the coder work hardest per byte, for the slow-input
// test (which bounds their time) and the benchmark (which measures it).
//
// Unpacking costs, per symbol, one tree step per code bit and the walk that
// restores the tree's order, whose longest part is the scan over nodes of
// equal weight.  A literal yields one byte for a whole symbol, so the most
// work per output byte comes from a stream of literals, each the one whose
// leaf is currently the lightest: its code is the longest in the tree, and
// bumping it scans every node of its weight.  Used in turn, the literals
// keep their weights level, so the scans stay long.
//
// Packing costs, per input byte, a descent of one search tree (comparing up
// to 59 bytes at each node it passes) and a removal.  Descents are longest
// when the strings of one tree share long prefixes and arrive in sorted
// order, so the tree grows as a chain.  The benchmark compares several such
// shapes; the slowest comes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::fuzz {

using SlowBytes = std::vector<std::uint8_t>;

// A coded stream of `literals` literals, each the lightest literal of the
// model at its turn (the prefix says `literals`).
SlowBytes DeepestLiteralStream(std::size_t literals);

struct PackShape {
  const char* name;
  SlowBytes (*make)(std::size_t size);
};

// Inputs for the pack driver, the slowest per byte first.
const std::vector<PackShape>& PackShapes();

}  // namespace qv::fuzz
