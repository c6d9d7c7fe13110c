/*
 * Turns a size and a seed into repeatable bytes, each call starting its own Lcg.
 */
#include "tests/support/bytes.h"

#include <iterator>

namespace qv::test {

Bytes WordText(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"archive", "header", "stream", "window", "match", "symbol", "offset",
                                       "ring",    "tree",   "byte",   "block",  "code",  "kelpie", "collie"};
  Lcg random(seed);
  std::string text;
  while (text.size() < size) {
    // Each round takes two draws, word then separator; changing their number or order alters the
    // text for every seed.
    text += kWords[random.Next() % std::size(kWords)];
    text += (random.Next() % 9 == 0) ? ".\r\n" : " ";
  }
  // The last word may be cut to meet the exact size.
  text.resize(size);
  return AsBytes(text);
}

Bytes Noise(std::size_t size, std::uint32_t seed) {
  Lcg random(seed);
  Bytes bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random.Next());
  return bytes;
}

}  // namespace qv::test
