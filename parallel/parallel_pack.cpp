// PackParallel: the pipeline for streams it codes exactly, the single-thread
// driver for everything else (see parallel_pack.h).
#include "parallel/parallel_pack.h"

#include <array>
#include <memory>
#include <new>

#include "engine/drivers.h"
#include "engine/lane_finder.h"
#include "parallel/pipeline.h"

namespace qv::parallel {
namespace {

using engine::Engine;

// The single-thread driver, silent.
PackResult PackInOneThread(Engine& e, std::int32_t size) {
  const auto outcome = engine::PackStream<engine::Revision::Current>(e, engine::SilentSink, "", size);
  return outcome == engine::PackOutcome::Complete ? PackResult::Complete : PackResult::Stopped;
}

// The single-thread driver on bytes the pipeline has already taken from the
// host's channel: a channel over them stands in for the host's meanwhile.
void EmptyHeldInput(void* channel) {
  auto& in = *static_cast<engine::InputChannel*>(channel);
  in.index = 0;
  in.count = 0;
}

PackResult PackHeldInOneThread(Engine& e, std::int32_t size, const std::uint8_t* bytes, std::size_t count) {
  const engine::InputChannel hosts = e.channels.input;
  e.channels.input =
      engine::InputChannel{bytes, 0, static_cast<std::uint16_t>(count), 0, &EmptyHeldInput, &e.channels.input};
  if (count == 0) e.channels.input.block = nullptr;
  const PackResult result = PackInOneThread(e, size);
  const std::uint32_t readsAtEnd = e.channels.input.readsAtEnd;
  e.channels.input = hosts;
  e.channels.input.readsAtEnd += readsAtEnd;
  return result;
}

}  // namespace

PackResult PackParallel(Engine& e, std::int32_t size, const PackSettings& settings) {
  if (settings.threads <= 1) return PackInOneThread(e, size);
  std::unique_ptr<Pipeline> pipeline(new (std::nothrow) Pipeline(e, settings, size));
  if (!pipeline || !pipeline->Prepare()) return PackInOneThread(e, size);
  if (size == 0) return PackHeldInOneThread(e, size, nullptr, 0);  // the prefix alone
  if (pipeline->ShortInput()) {
    std::array<std::uint8_t, engine::ShortestLaneInput> held{};
    const auto count = static_cast<std::size_t>(pipeline->Length());
    pipeline->CopyHeld(held.data(), count);
    return PackHeldInOneThread(e, size, held.data(), count);
  }
  engine::PutSizePrefix(e.channels.output, size);
  if (e.channels.stopRequested) return PackResult::Stopped;
  return pipeline->Run();
}

}  // namespace qv::parallel
