// Report kinds to console calls (see console_sink.h).
#include "host/console_sink.h"

namespace qv::host {
namespace {

// The cast back from void* is unchecked, so `context` has to point to a platform::Console, which
// is the pairing ConsoleSink makes.
void ShowOnConsole(void* context, engine::ReportKind kind, std::string_view cp437) {
  platform::Console& console = *static_cast<platform::Console*>(context);
  switch (kind) {
    case engine::ReportKind::Text:
      console.Text(cp437);
      return;
    // `cp437` is not looked at for this kind.
    case engine::ReportKind::EndLine:
      console.EndLine();
      return;
    case engine::ReportKind::Progress:
      console.Progress(cp437);
      return;
  }
}

}  // namespace

engine::ReportSink ConsoleSink(platform::Console& console) { return {&ShowOnConsole, &console}; }

}  // namespace qv::host
