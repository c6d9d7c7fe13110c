// The pack and unpack drivers: whole streams with their report lines.
//
// A coded stream is a 4-byte little-endian signed size followed by the bit
// stream.  PackStream writes it from every byte the input channel delivers;
// UnpackStream expands it back.  Both report their heading, an in-place
// progress line (after the first step, then each time the count first
// passes another multiple of 1024) and their closing lines to the host's
// report sink (engine/report.h); a silent sink shows nothing.
//
// Two revisions share one source: Revision::Current is the engine of the
// 2.06 programs, Revision::Earlier the one of the 2.04 Rev B converter.
// They code identical streams and differ only in their report texts, the
// constant added to the shown size and the compression figure.  Each
// program links exactly one of them: qv_engine (Current) or
// qv_engine_earlier (Earlier).  The earlier revision shows no name.
//
// Neither driver reports an error message.  They report to the host through
// their result, and stop at their next step when the host's channel hook
// has set channels.stopRequested.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/channels.h"
#include "engine/engine.h"
#include "engine/report.h"

namespace qv::engine {

enum class Revision { Current, Earlier };

enum class PackOutcome {
  Complete,  // the whole stream, statistics included, was written
  Stopped,   // the host asked to stop after a channel error; nothing more reported
};

enum class UnpackOutcome {
  Complete,          // Produced equals the size prefix
  Empty,             // the size prefix is 0: nothing to produce
  PrefixIncomplete,  // the input ended inside the 4-byte size prefix
  NegativePrefix,    // the size prefix has its top bit set
  CutShort,          // the decoded symbols need bits past the end of the input
  MatchPastPrefix,   // a match would produce more bytes than the prefix says
  Stopped,           // the host asked to stop after a channel error; nothing more reported
};

// The outcomes that mean the coded data are damaged.
constexpr bool IsDamaged(UnpackOutcome outcome) {
  return outcome == UnpackOutcome::PrefixIncomplete || outcome == UnpackOutcome::NegativePrefix ||
         outcome == UnpackOutcome::CutShort || outcome == UnpackOutcome::MatchPastPrefix;
}

// The stream's 4-byte size prefix, low byte first.
inline void PutSizePrefix(OutputChannel& out, std::int32_t size) {
  const auto value = static_cast<std::uint32_t>(size);
  for (unsigned shift = 0; shift < 32; shift += 8) PutByte(out, static_cast<std::uint8_t>(value >> shift));
}

// Codes everything the input channel delivers into a stream whose prefix is
// `size`.  `name` (CP437, at most 255 bytes shown) appears in the heading.
// Afterwards engine.BytesIn is the number of bytes coded, which a host may
// compare with `size`.
template <Revision R>
PackOutcome PackStream(Engine& engine, const ReportSink& sink, std::string_view name, std::int32_t size);

// Expands the stream at the input channel's position.  engine.BytesIn holds
// the prefix afterwards and engine.Produced the bytes written.
template <Revision R>
UnpackOutcome UnpackStream(Engine& engine, const ReportSink& sink, std::string_view name);

// The pack driver's closing lines: the final progress line, the two sizes
// and the compression figure, for these counts.
template <Revision R>
void ReportPackSummary(const ReportSink& sink, std::int32_t bytesIn, std::int32_t bytesOut);

extern template PackOutcome PackStream<Revision::Current>(Engine&, const ReportSink&, std::string_view, std::int32_t);
extern template PackOutcome PackStream<Revision::Earlier>(Engine&, const ReportSink&, std::string_view, std::int32_t);
extern template UnpackOutcome UnpackStream<Revision::Current>(Engine&, const ReportSink&, std::string_view);
extern template UnpackOutcome UnpackStream<Revision::Earlier>(Engine&, const ReportSink&, std::string_view);
extern template void ReportPackSummary<Revision::Current>(const ReportSink&, std::int32_t, std::int32_t);
extern template void ReportPackSummary<Revision::Earlier>(const ReportSink&, std::int32_t, std::int32_t);

}  // namespace qv::engine
