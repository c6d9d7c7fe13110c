// Whole streams coded in memory, for the tests, the fuzz targets and the
// benchmarks: the drivers of either engine revision over MemoryChannels,
// with a fresh engine per call (the state of one program run).
//
// The console lines the drivers report are captured when asked for; the
// figures a test may want besides the bytes (how many input bytes were
// delivered, how often the decoder read past the end) come along.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/channels.h"
#include "engine/drivers.h"
#include "tests/support/bytes.h"

namespace qv::test {

struct CodingOptions {
  std::size_t blockBytes = engine::BlockSize;  // bytes per refill
  bool captureConsole = false;                 // else the drivers report to nobody
  std::string_view name = "MEMORY.BIN";        // the stored name the drivers show
};

struct PackedInMemory {
  engine::PackOutcome outcome{};
  Bytes stream;  // size prefix and bit stream
  std::int32_t bytesIn = 0;
  std::string console;
};

struct UnpackedInMemory {
  engine::UnpackOutcome outcome{};
  Bytes output;
  std::int32_t prefix = 0;  // the size prefix as read
  std::int32_t produced = 0;
  std::size_t delivered = 0;     // input bytes handed to the decoder
  std::uint32_t readsAtEnd = 0;  // reads past the end of the input
  std::string console;
};

// The pack driver over `data`, the size prefix being the data's size.
PackedInMemory PackInMemory(engine::Revision revision, std::span<const std::uint8_t> data,
                            const CodingOptions& options = {});
UnpackedInMemory UnpackInMemory(engine::Revision revision, std::span<const std::uint8_t> stream,
                                const CodingOptions& options = {});

// The coded stream of `data` by the current revision, as a string of bytes.
std::string CodedStreamOf(std::string_view data);

}  // namespace qv::test
