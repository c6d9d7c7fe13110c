// Packing one stream with the match finder on worker threads.
//
// The same stream PackStream (current revision) writes, byte for byte, for
// any thread count and any block size: the lanes of engine/lane_finder.h run
// on worker threads, one lane per thread, over blocks of input, while the
// calling thread codes the block before (its tokens need the matches of
// that block only) and reads the block after.  Two barriers per block keep
// the three in step; between them nobody writes what another reads.
// Memory is bounded by the block size, not by the input: the input buffer
// holds three blocks, and there are two match arrays of one entry (4 bytes)
// per position.  With the default block of 512 KiB that is about 5.5 MiB,
// plus a 30 KB finder per thread.
//
// Inputs shorter than the lanes code exactly (see lane_finder.h) go to the
// single-thread driver, as does everything when `threads` is 0 or 1 and
// when the buffers cannot be allocated (the stream is the same).  A thread
// that cannot be started leaves its lanes to the calling thread.
// Nothing is printed.  No exception leaves PackParallel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/engine.h"

namespace qv::parallel {

inline constexpr std::size_t DefaultBlockBytes = std::size_t{512} << 10;
inline constexpr std::size_t SmallestBlockBytes = 256;

struct PackSettings {
  unsigned threads = 1;                        // worker threads; 0 or 1: the single-thread driver
  std::size_t blockBytes = DefaultBlockBytes;  // input positions per block (at least SmallestBlockBytes)
  // Called after each block with the input bytes coded so far (may be null).
  void (*progress)(void* context, std::uint64_t coded) = nullptr;
  void* progressContext = nullptr;
};

enum class PackResult {
  Complete,  // the whole stream went to the output channel; engine.BytesIn is the input's length
  Stopped,   // a channel hook asked to stop
};

// Codes everything the input channel delivers into a stream whose size
// prefix is `size`, into the output channel (the host flushes its last
// block afterwards, as after PackStream).
PackResult PackParallel(engine::Engine& engine, std::int32_t size, const PackSettings& settings);

}  // namespace qv::parallel
