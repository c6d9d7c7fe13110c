// Packing one stream with the match finder on worker threads.
//
// The same stream PackStream (current revision) writes, byte for byte, for
// any thread count, block size and step: the lanes of engine/lane_finder.h
// run on worker threads, one lane per thread, each at its own pace, while
// the calling thread reads the input and codes the tokens right behind the
// slowest lane.  Nobody waits for a round to end: every lane publishes how
// far it has come every `stepBytes` positions, the coder codes up to the
// slowest lane's position, and a lane waits only when it would run more
// than a ring's length ahead of the coder or past the input read so far.
// Memory is bounded by the rings, not by the input: the input (1 byte per
// position) and the match entries (2 bytes) are rings of one span, sized by
// the stream's size prefix up to 2 Mi positions (6 MiB) by default, or by
// an explicit block size (a span of two blocks); plus a 30 KB finder per
// thread (parallel/bounds.h, SpanFor).
//
// The folder: progress.h (the counters the threads publish), bounds.h (how
// far each side may run), lanes.h (the lane workers), pipeline.h (the reader
// and the coder on the calling thread), and this entry.
//
// Inputs shorter than the lanes code exactly (see lane_finder.h) go to the
// single-thread driver, as does everything when `threads` is 0 or 1 and
// when the buffers cannot be allocated (the stream is the same).  A thread
// that cannot be started leaves its lane to the calling thread.
// Nothing is printed.  No exception leaves PackParallel.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "engine/engine.h"

namespace qv::parallel {

// Blocks from the stream's size: the rings as large as the stream, up to a
// limit.
inline constexpr std::size_t DefaultBlockBytes = 0;
inline constexpr std::size_t SmallestBlockBytes = 256;
inline constexpr std::size_t DefaultStepBytes = 4096;

struct PackSettings {
  unsigned threads = 1;                        // worker threads; 0 or 1: the single-thread driver
  std::size_t blockBytes = DefaultBlockBytes;  // half the rings' span in positions (0, or at least SmallestBlockBytes)
  std::size_t stepBytes = DefaultStepBytes;    // positions a lane runs between publications (at least 1)
  // Called whenever another half span has been coded, and at the end, with
  // the input bytes coded so far (may be null).
  void (*progress)(void* context, std::uint64_t coded) = nullptr;
  void* progressContext = nullptr;
  // Worker threads started at most; the lanes of the others go to the
  // calling thread, as when a thread cannot be started (for tests).
  unsigned startableThreads = UINT_MAX;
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
