// The engine's state: one plain struct, one instance per program run.
//
// Everything starts at zero (the members carry zero initialisers, so a
// static, a value-initialised or a default-constructed Engine all start
// alike) and lives for the run.  The drivers reset only what each stream
// needs; NextReport in particular survives from one stream to the next, so
// a pack that follows an unpack of at least as many bytes in the same run
// reports no progress line.  Tests make a fresh Engine per case.
//
// Nothing here allocates; the struct is about 58 KB, so hosts keep it in
// static storage or on the heap rather than on a small stack.
#pragma once

#include <cstdint>

#include "engine/bit_io.h"
#include "engine/channels.h"
#include "engine/huffman.h"
#include "engine/match_finder.h"
#include "engine/token_decoder.h"

namespace qv::engine {

struct Engine {
  Channels channels;
  MatchFinder finder;
  HuffmanModel model;
  BitWriter writer;  // also counts BytesOut
  BitReader reader;
  // The unpack driver's output: the last 4096 bytes and a block of new ones.
  DecodeWindow decodeWindow;
  // Input bytes taken by the current pack; the size prefix after an unpack.
  std::int32_t BytesIn = 0;
  // Count above which the next progress line is reported (both drivers).
  std::int32_t NextReport = 0;
  // Bytes the last unpack produced.
  std::int32_t Produced = 0;
};

}  // namespace qv::engine
