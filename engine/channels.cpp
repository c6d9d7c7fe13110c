// Byte channels: the rare paths of GetByte (see channels.h).
#include "engine/channels.h"

namespace qv::engine {

std::uint8_t GetByteSlow(InputChannel& in) {
  if (in.count == 0) {  // end of input: nothing to read
    ++in.readsAtEnd;
    return EndOfInputByte;
  }
  const std::uint8_t byte = in.block[in.index++];
  if (in.index == in.count) {
    in.refillHook(in.host);
  }
  return byte;
}

}  // namespace qv::engine
