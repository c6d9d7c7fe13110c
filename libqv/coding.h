// The library's one way into the engine: a fresh engine state per call and
// the drivers run without a report sink.
//
// Every call of the C API that codes a stream makes its own Engine (about
// 35 KB) on the heap before it opens its channels and frees it when it
// returns, so calls share nothing and any number may run at once.  On one
// thread the allocation is the only one a call makes (a pack on worker
// threads adds its block buffers, parallel/parallel_pack.h); it fails softly
// (nullptr), never by an exception.  Progress for the callers comes from
// the channel hosts, once per block, so the drivers stay silent.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/drivers.h"
#include "engine/engine.h"
#include "qv.h"

namespace qv::lib {

// A value-initialised engine state, or nullptr when memory is short.
std::unique_ptr<engine::Engine> NewEngine();

// The pack driver over the channels the host has opened; prefix `size`.
// With more than one thread the match finder runs on `threads` worker
// threads (parallel/parallel_pack.h): the same stream.
engine::PackOutcome RunPack(engine::Engine& engine, std::int32_t size, int threads = 1);
// qv_threads_every_core for a machine of `cores` cores (0: unknown).
int EveryCoreThreads(unsigned cores);

// The unpack driver over the channels the host has opened.
engine::UnpackOutcome RunUnpack(engine::Engine& engine);

// What a damaged outcome means for the caller.
qv_damage DamageOf(engine::UnpackOutcome outcome);

// Sizes above what a 32-bit signed size prefix can carry.
constexpr bool TooLarge(std::uint64_t size) { return size > QV_MAX_ORIGINAL_SIZE; }

}  // namespace qv::lib
