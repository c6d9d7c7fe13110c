// The header field scrambler of version 2.06 archives.
//
// Each character byte becomes a fixed value minus itself, the fixed values
// running with an accumulator that starts at the key's length and grows by
// the step's key byte.  So the transform is its own inverse and the same
// routine scrambles (direction 1) and unscrambles (direction 0).  For a key
// of two or more characters only its length enters the result.  This keeps
// names and passwords from standing as plain text; it is not encryption.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::format {

// The key compiled into this build (its length is fixed at 51).
std::string_view ScrambleKey();

void ScrambleField(std::uint8_t* data, std::uint16_t count, std::string_view key, std::uint8_t direction);

}  // namespace qv::format
