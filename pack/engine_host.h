// What one QVPack command needs to run the engine: the engine's state and
// the file-backed host side of its byte channels.
//
// Together they hold some 55 KB (the window, the trees and the two blocks),
// so a command makes one on the heap before it opens its files; nothing is
// allocated while the stream is coded.
#pragma once

#include <memory>

#include "engine/engine.h"
#include "host/file_channels.h"
#include "platform/console.h"

namespace qv::pack {

struct EngineHost {
  explicit EngineHost(platform::Console& console) : channels(engine.channels, console) {}

  engine::Engine engine{};  // zero at start, as every run begins
  host::FileChannels channels;

  // Writes what is left in the output block, as the host does after a driver.
  void FinalFlush() {
    if (engine.channels.output.index > 0) channels.FlushOutput();
  }
};

inline std::unique_ptr<EngineHost> MakeEngineHost(platform::Console& console) {
  return std::make_unique<EngineHost>(console);
}

}  // namespace qv::pack
