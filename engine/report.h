// The report sink: how the drivers tell their host what to show.
//
// The engine never prints.  Its drivers hand their heading, progress and
// closing lines to a sink the host supplies: a plain function pointer with
// a context, called with a kind and a short CP437 text that lives on the
// driver's stack for the duration of the call.  Text continues the current
// line, EndLine ends it (and ends an open progress line without an empty
// line), Progress redraws the line in place.  A host that forwards these to
// its console in order reproduces the programs' screen byte for byte.
//
// The drivers call the sink a few times per stream end and at most once per
// 1024 bytes coded, never per byte, so an indirect call costs nothing that
// shows.  A sink whose emit is null is silent: the call is skipped.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::engine {

enum class ReportKind : std::uint8_t { Text, EndLine, Progress };

struct ReportSink {
  void (*emit)(void* context, ReportKind kind, std::string_view cp437) = nullptr;  // null: silent
  void* context = nullptr;
};

// The sink that shows nothing.
inline constexpr ReportSink SilentSink{};

inline void Report(const ReportSink& sink, ReportKind kind, std::string_view cp437 = {}) {
  if (sink.emit != nullptr) sink.emit(sink.context, kind, cp437);
}

inline void ReportText(const ReportSink& sink, std::string_view cp437) { Report(sink, ReportKind::Text, cp437); }
inline void ReportEndLine(const ReportSink& sink) { Report(sink, ReportKind::EndLine); }
inline void ReportProgress(const ReportSink& sink, std::string_view cp437) {
  Report(sink, ReportKind::Progress, cp437);
}
inline void ReportLine(const ReportSink& sink, std::string_view cp437) {
  ReportText(sink, cp437);
  ReportEndLine(sink);
}

}  // namespace qv::engine
