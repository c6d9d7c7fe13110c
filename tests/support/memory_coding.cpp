/*
 * Runs the engine's pack or unpack driver over bytes in memory and gathers the result, the figures
 * and the console text in one struct. The public functions turn the revision, a run-time value,
 * into the template argument the drivers need. Each run then builds its own engine, console and
 * channels, calls the driver, finishes the channels and flushes the console, and only then
 * collects the results. No state is kept here between calls.
 */
#include "tests/support/memory_coding.h"

#include <memory>

#include "engine/engine.h"
#include "engine/memory_channels.h"
#include "host/console_sink.h"
#include "platform/console.h"

namespace qv::test {
namespace {

template <engine::Revision R>
PackedInMemory PackWith(std::span<const std::uint8_t> data, const CodingOptions& options) {
  PackedInMemory run;
  const auto engine = std::make_unique<engine::Engine>();
  platform::Console console(&run.console);
  const engine::ReportSink sink = options.captureConsole ? host::ConsoleSink(console) : engine::SilentSink;
  // The channels are tied to the engine's own, so they are declared after it and destroyed before
  // it.
  engine::MemoryChannels channels(engine->channels, data, options.blockBytes);
  // The size is narrowed to 32 signed bits, so `data` may hold at most 2,147,483,647 bytes.
  run.outcome = engine::PackStream<R>(*engine, sink, options.name, static_cast<std::int32_t>(data.size()));
  channels.Finish();
  console.Flush();
  run.stream = channels.Output();
  run.bytesIn = engine->BytesIn;
  return run;
}

template <engine::Revision R>
UnpackedInMemory UnpackWith(std::span<const std::uint8_t> stream, const CodingOptions& options) {
  UnpackedInMemory run;
  const auto engine = std::make_unique<engine::Engine>();
  platform::Console console(&run.console);
  const engine::ReportSink sink = options.captureConsole ? host::ConsoleSink(console) : engine::SilentSink;
  engine::MemoryChannels channels(engine->channels, stream, options.blockBytes);
  run.outcome = engine::UnpackStream<R>(*engine, sink, options.name);
  channels.Finish();
  console.Flush();
  run.output = channels.Output();
  // Unpacking passes no size to the driver; BytesIn here holds the prefix read from the stream,
  // whereas PackWith reports the same field as its input count.
  run.prefix = engine->BytesIn;
  run.produced = engine->Produced;
  run.delivered = channels.Delivered();
  run.readsAtEnd = engine->channels.input.readsAtEnd;
  return run;
}

}  // namespace

PackedInMemory PackInMemory(engine::Revision revision, std::span<const std::uint8_t> data,
                            const CodingOptions& options) {
  // Any revision other than Current runs as Earlier.
  return revision == engine::Revision::Current ? PackWith<engine::Revision::Current>(data, options)
                                               : PackWith<engine::Revision::Earlier>(data, options);
}

UnpackedInMemory UnpackInMemory(engine::Revision revision, std::span<const std::uint8_t> stream,
                                const CodingOptions& options) {
  return revision == engine::Revision::Current ? UnpackWith<engine::Revision::Current>(stream, options)
                                               : UnpackWith<engine::Revision::Earlier>(stream, options);
}

// The bytes are viewed, not copied, for the length of the call. The pack outcome is dropped; a
// caller who needs it uses PackInMemory.
std::string CodedStreamOf(std::string_view data) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  return AsString(PackInMemory(engine::Revision::Current, bytes).stream);
}

}  // namespace qv::test
