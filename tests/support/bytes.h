// Byte generators shared by the tests, the fuzz targets and the
// benchmarks: one pseudo-random sequence behind every generated input, so a
// seed names the same bytes everywhere.
//
// The sequence is a 32-bit linear congruential generator (Numerical
// Recipes' constants) whose top 24 bits are used: cheap, reproducible on
// every platform, and random enough to keep a Huffman coder busy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

using Bytes = std::vector<std::uint8_t>;

class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  // The next value, 24 bits.
  std::uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }

 private:
  std::uint32_t state_;
};

// Text-like bytes: words of a small vocabulary, blanks and now and then a
// line end; they compress well and give long matches.
Bytes WordText(std::size_t size, std::uint32_t seed);
// Evenly spread bytes that hardly compress.
Bytes Noise(std::size_t size, std::uint32_t seed);

inline std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace qv::test
