// Helpers shared by the engine tests: test data, whole-stream runs over the
// in-memory host, and a token trace that reads a coded stream back as its
// literals and matches (with the bit position after each), so tests can
// state what the coder chose without restating how it chose it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/drivers.h"
#include "engine/engine.h"
#include "engine/memory_channels.h"
#include "host/console_sink.h"
#include "platform/console.h"

namespace qv::engine::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::string DataPath(std::string_view relative) {
  return std::string(QV_TEST_DATA_DIR) + "/" + std::string(relative);
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << "cannot open " << path;
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

inline Bytes FromText(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes RandomBytes(std::size_t size, std::uint32_t seed, unsigned alphabet = 256) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % alphabet);
  return bytes;
}

// A fresh engine per run: the state of one program run.
inline std::unique_ptr<Engine> FreshEngine() { return std::make_unique<Engine>(); }

struct PackRun {
  PackOutcome outcome;
  Bytes stream;
  std::string console;
  std::int32_t bytesIn;
  std::int32_t bytesOut;
};

struct UnpackRun {
  UnpackOutcome outcome;
  Bytes output;
  std::string console;
  std::int32_t produced;
};

struct ChannelSetup {
  std::size_t blockBytes = BlockSize;
  int failingRefill = MemoryChannels::NeverFails;
  int failingFlush = MemoryChannels::NeverFails;
};

template <Revision R = Revision::Current>
PackRun PackWith(Engine& engine, std::span<const std::uint8_t> input, std::int32_t size, ChannelSetup setup = {},
                 std::string_view name = "TEST.BIN") {
  PackRun run{};
  platform::Console console(&run.console);
  MemoryChannels host(engine.channels, input, setup.blockBytes, setup.failingRefill, setup.failingFlush);
  run.outcome = PackStream<R>(engine, host::ConsoleSink(console), name, size);
  if (run.outcome == PackOutcome::Complete) host.Finish();
  run.stream = host.Output();
  run.bytesIn = engine.BytesIn;
  run.bytesOut = engine.writer.BytesOut;
  return run;
}

template <Revision R = Revision::Current>
PackRun Pack(std::span<const std::uint8_t> input, ChannelSetup setup = {}) {
  auto engine = FreshEngine();
  return PackWith<R>(*engine, input, static_cast<std::int32_t>(input.size()), setup);
}

template <Revision R = Revision::Current>
UnpackRun UnpackWith(Engine& engine, std::span<const std::uint8_t> stream, ChannelSetup setup = {},
                     std::string_view name = "TEST.BIN") {
  UnpackRun run{};
  platform::Console console(&run.console);
  MemoryChannels host(engine.channels, stream, setup.blockBytes, setup.failingRefill, setup.failingFlush);
  run.outcome = UnpackStream<R>(engine, host::ConsoleSink(console), name);
  host.Finish();
  run.output = host.Output();
  run.produced = engine.Produced;
  return run;
}

template <Revision R = Revision::Current>
UnpackRun Unpack(std::span<const std::uint8_t> stream, ChannelSetup setup = {}) {
  auto engine = FreshEngine();
  return UnpackWith<R>(*engine, stream, setup);
}

// One literal or match of a coded stream.
struct Token {
  bool match = false;
  std::uint8_t literal = 0;
  std::uint16_t length = 1;
  std::uint16_t offset = 0;
  std::uint64_t bitsAfter = 0;  // bits of the bit stream used up to its end

  bool operator==(const Token&) const = default;
};

inline Token Literal(std::uint8_t byte) { return Token{false, byte, 1, 0, 0}; }
inline Token Match(std::uint16_t length, std::uint16_t offset) { return Token{true, 0, length, offset, 0}; }

// Reads the tokens of a well-formed stream until its prefix is reached.
inline std::vector<Token> TraceTokens(std::span<const std::uint8_t> stream) {
  auto engine = FreshEngine();
  MemoryChannels host(engine->channels, stream);
  InputChannel& in = engine->channels.input;
  std::uint32_t prefix = 0;
  for (unsigned shift = 0; shift < 32; shift += 8) prefix |= static_cast<std::uint32_t>(GetByte(in)) << shift;
  ResetModel(engine->model);
  std::vector<Token> tokens;
  std::uint64_t produced = 0;
  while (produced < prefix) {
    Token token;
    const std::uint16_t symbol = GetSymbol(engine->model, engine->reader, in);
    if (symbol < FirstMatchSymbol) {
      token.literal = static_cast<std::uint8_t>(symbol);
    } else {
      token.match = true;
      token.length = static_cast<std::uint16_t>(symbol - MatchSymbolBias);
      token.offset = GetOffset(engine->reader, in);
    }
    const std::uint64_t fetched = host.Delivered() + in.readsAtEnd - 4;
    token.bitsAfter = fetched * 8 - engine->reader.InBitCount;
    produced += token.length;
    tokens.push_back(token);
  }
  return tokens;
}

// Tokens without their bit positions, for comparing with expectations.
inline std::vector<Token> WithoutPositions(std::vector<Token> tokens) {
  for (auto& t : tokens) t.bitsAfter = 0;
  return tokens;
}

}  // namespace qv::engine::testing
