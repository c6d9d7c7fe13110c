// Whole coded streams for the C API (see streams.h).
//
// In memory the stream goes straight between the caller's buffers
// (BufferChannels); an unpack whose size prefix is larger than the buffer
// is refused before anything is decoded, and since the unpack driver never
// writes past the prefix, a buffer that holds the prefix holds the result.
// Through callbacks a pack must take exactly the announced size: a shorter
// or a longer input is QV_IO, since the stream's prefix would not describe
// the bytes it codes.
#include "libqv/streams.h"

#include "format/headers.h"
#include "libqv/buffer_channels.h"
#include "libqv/callback_channels.h"
#include "libqv/coding.h"

namespace qv::lib {
namespace {

// The prefix at the start of a coded stream in memory, -1 if it is not
// complete.
std::int64_t PrefixOf(const std::uint8_t* in, std::size_t inSize) {
  return format::ReadSizePrefix({in, inSize}).value_or(-1);
}

}  // namespace

qv_result PackIntoBuffer(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t capacity,
                         std::size_t& written, int threads) {
  written = 0;
  if (TooLarge(inSize)) return QV_TOO_LARGE;
  const auto engine = NewEngine();
  if (!engine) return QV_NO_MEMORY;
  BufferChannels channels(engine->channels, in, inSize, out, capacity);
  RunPack(*engine, static_cast<std::int32_t>(inSize), threads);
  channels.Finish();
  if (channels.Overflowed()) return QV_BUFFER_TOO_SMALL;
  written = channels.Written();
  return QV_OK;
}

qv_result UnpackIntoBuffer(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t capacity,
                           std::size_t& written, qv_damage& damage) {
  written = 0;
  damage = QV_DAMAGE_NONE;
  if (PrefixOf(in, inSize) > static_cast<std::int64_t>(capacity)) return QV_BUFFER_TOO_SMALL;
  const auto engine = NewEngine();
  if (!engine) return QV_NO_MEMORY;
  BufferChannels channels(engine->channels, in, inSize, out, capacity);
  const engine::UnpackOutcome outcome = RunUnpack(*engine);
  channels.Finish();
  if (engine::IsDamaged(outcome)) {
    damage = DamageOf(outcome);
    written = channels.Written();  // what decoded before the damage was found
    return QV_DAMAGED;
  }
  if (channels.Overflowed() || outcome == engine::UnpackOutcome::Stopped) return QV_BUFFER_TOO_SMALL;
  written = channels.Written();
  return QV_OK;
}

qv_result MeasureStream(const std::uint8_t* in, std::size_t inSize, std::uint64_t& used, qv_damage& damage) {
  used = 0;
  // The whole stream is handed over as bytes already read, so the read
  // callback is never asked for more.
  qv_stream s{};
  s.read = [](void*, void*, std::size_t) -> std::ptrdiff_t { return 0; };
  s.bytes_in = inSize;
  const qv_result result = UnpackThroughCallbacks(s, inSize, {in, inSize});
  damage = s.damage;
  if (result == QV_OK) used = s.bytes_used;
  return result;
}

qv_result PackThroughCallbacks(qv_stream& s, std::uint64_t size) {
  if (TooLarge(size)) return QV_TOO_LARGE;
  const auto engine = NewEngine();
  if (!engine) return QV_NO_MEMORY;
  CallbackChannels channels(*engine, s, size, CallbackChannels::Counting::InputBytes);
  RunPack(*engine, static_cast<std::int32_t>(size), s.threads);
  channels.Finish();
  if (channels.Failed()) return QV_IO;
  if (static_cast<std::uint64_t>(engine->BytesIn) != size || channels.InputHasMore() || channels.Failed()) {
    return QV_IO;
  }
  channels.ReportFinal(size, size);
  return QV_OK;
}

qv_result UnpackThroughCallbacks(qv_stream& s, std::uint64_t inputLimit, std::span<const std::uint8_t> preread) {
  s.damage = QV_DAMAGE_NONE;
  const auto engine = NewEngine();
  if (!engine) return QV_NO_MEMORY;
  CallbackChannels channels(*engine, s, inputLimit, CallbackChannels::Counting::OutputBytes, preread);
  const engine::UnpackOutcome outcome = RunUnpack(*engine);
  channels.Finish();
  if (channels.Failed()) return QV_IO;
  if (engine::IsDamaged(outcome)) {
    s.damage = DamageOf(outcome);
    return QV_DAMAGED;
  }
  s.bytes_used = channels.BytesUsed();
  channels.ReportFinal(s.bytes_out, s.bytes_out);
  return QV_OK;
}

}  // namespace qv::lib
