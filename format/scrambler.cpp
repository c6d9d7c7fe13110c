#include "format/scrambler.h"

#include "format/scramble_key.h"

namespace qv::format {

std::string_view ScrambleKey() { return {reinterpret_cast<const char*>(kScrambleKeyText), sizeof(kScrambleKeyText)}; }

void ScrambleField(std::uint8_t* data, std::uint16_t count, std::string_view key, std::uint8_t direction) {
  const auto length = static_cast<std::uint8_t>(key.size());
  if (length == 0 || count == 0) return;
  std::uint8_t accumulator = length;
  for (std::uint16_t i = 0; i < count; ++i) {
    // A one-character key contributes its character once, at the first step;
    // every other step adds the key's length byte.
    const std::uint8_t keyByte = (i == 0 && length == 1) ? static_cast<std::uint8_t>(key[0]) : length;
    accumulator = static_cast<std::uint8_t>(accumulator + keyByte);
    const std::uint8_t d = data[i];
    data[i] = direction == 1 ? static_cast<std::uint8_t>(~static_cast<std::uint8_t>(d + keyByte - accumulator))
                             : static_cast<std::uint8_t>(static_cast<std::uint8_t>(~d) + accumulator - keyByte);
  }
}

}  // namespace qv::format
