// The programs' report sink: the drivers' lines on a console.
//
// Each report kind maps onto the console call of the same meaning, so the
// screen is exactly what the drivers describe.  The console converts into
// its own fixed buffer, so showing a progress line allocates nothing.
#pragma once

#include "engine/report.h"
#include "platform/console.h"

namespace qv::host {

// A sink that shows every report on `console`; valid while the console is.
engine::ReportSink ConsoleSink(platform::Console& console);

}  // namespace qv::host
