// The unpack driver's two paths: tokens decoded straight from the input
// block (where it has room to look ahead) and tokens read byte by byte
// through the channel (near a block's end, at the end of input, and for
// blocks too small to look ahead in).  Whichever path takes a token, and
// wherever the host's blocks end, the output, the outcome, the console and
// the reader's final state are those of a plain decoder that reads one bit
// at a time and updates the model by the general rule.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/token_decoder.h"
#include "engine_test_support.h"

namespace qv::engine {
namespace {

using testing::Bytes;

// What a plain decoder makes of a stream: the symbols walked bit by bit
// from the root, each counted by BumpSymbol (the general update), each
// byte written to the ring and the output as it is decoded.  It stops
// where the unpack driver must: at the prefix, at a match past it, or at
// the first bit taken past the end of the coded data.
struct PlainResult {
  UnpackOutcome outcome;
  Bytes output;
  std::array<std::uint8_t, RingSize> ring;
};

PlainResult PlainDecode(const Bytes& stream, const std::array<std::uint8_t, RingSize>& ringBefore) {
  PlainResult result{UnpackOutcome::Complete, {}, ringBefore};
  auto end = [&](UnpackOutcome outcome) {
    result.outcome = outcome;
    return result;
  };
  std::uint32_t prefix = 0;
  for (unsigned i = 0; i < 4; ++i) prefix |= static_cast<std::uint32_t>(stream[i]) << (8 * i);
  std::size_t bit = 32;
  bool pastEnd = false;
  auto readBit = [&]() -> unsigned {
    if (bit / 8 >= stream.size()) {
      pastEnd = true;
      return 0;
    }
    const unsigned value = (stream[bit / 8] >> (7 - bit % 8)) & 1u;
    ++bit;
    return value;
  };
  HuffmanModel model;
  ResetModel(model);
  std::uint16_t codePos = RingSize - LookAhead;
  for (unsigned i = 0; i < codePos; ++i) result.ring[i] = ' ';
  auto produce = [&](std::uint8_t byte) {
    result.output.push_back(byte);
    result.ring[codePos] = byte;
    codePos = (codePos + 1) & RingMask;
  };
  while (result.output.size() < prefix) {
    std::uint16_t p = model.NodeChild[RootNode];
    while (p < LeafBase) p = model.NodeChild[p + readBit()];
    const auto symbol = static_cast<std::uint16_t>(p - LeafBase);
    BumpSymbol(model, symbol);
    if (pastEnd) return end(UnpackOutcome::CutShort);
    if (symbol < FirstMatchSymbol) {
      produce(static_cast<std::uint8_t>(symbol));
      continue;
    }
    unsigned v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 1) | readBit();
    const unsigned high = OffsetDecodeHigh[v];
    const unsigned prefixLength = OffsetDecodeLen[v];
    for (unsigned i = 0; i + 2 < prefixLength; ++i) v = (v << 1) | readBit();
    if (pastEnd) return end(UnpackOutcome::CutShort);
    const unsigned length = symbol - MatchSymbolBias;
    if (length > prefix - result.output.size()) return end(UnpackOutcome::MatchPastPrefix);
    const unsigned from = (codePos - ((v & 63u) | (high << 6)) - 1) & RingMask;
    for (unsigned k = 0; k < length; ++k) produce(result.ring[(from + k) & RingMask]);
  }
  return result;
}

std::array<std::uint8_t, RingSize> RingOf(const Engine& engine) {
  std::array<std::uint8_t, RingSize> ring{};
  std::copy(engine.finder.Window.begin(), engine.finder.Window.begin() + RingSize, ring.begin());
  return ring;
}

// Streams that take both paths through every kind of token: text with
// long matches, bytes that hardly match, deep codes past 16 bits, a run of
// one byte with overlapping matches and many rebuilds, and garbage whose
// prefix runs far past it (trees no encoder would build, and a cut).
struct Case {
  std::string name;
  Bytes stream;
};

std::vector<Case> Cases() {
  const Bytes text = testing::ReadFile(testing::DataPath("corpus/alice29.txt"));
  const Bytes deep = testing::ReadFile(testing::DataPath("vectors/streams/DEEP.BIN.stream"));
  Bytes garbage = testing::RandomBytes(60000, 5);
  garbage[0] = 0x40, garbage[1] = 0x42, garbage[2] = 0x0F, garbage[3] = 0x00;  // a prefix of 1 MB
  return {
      {"text", testing::Pack(Bytes(text.begin(), text.begin() + 90000)).stream},
      {"random", testing::Pack(testing::RandomBytes(30000, 9)).stream},
      {"deep codes", Bytes(deep.begin(), deep.end())},
      {"one byte", testing::Pack(Bytes(200000, 'a')).stream},
      {"garbage", garbage},
  };
}

TEST(UnpackPaths, EveryBlockSizeDecodesAsThePlainDecoder) {
  for (const Case& c : Cases()) {
    const PlainResult plain = PlainDecode(c.stream, RingOf(*testing::FreshEngine()));
    std::string console;
    std::uint16_t bitBuffer = 0;
    std::uint8_t bitCount = 0;
    // 7 and 23 bytes never leave room to look ahead; from 24 on the fast
    // path runs, and block ends fall at every phase of its tokens.
    for (const std::size_t block : {std::size_t{7}, std::size_t{23}, std::size_t{24}, std::size_t{25}, std::size_t{37},
                                    std::size_t{100}, std::size_t{4093}, std::size_t{BlockSize}}) {
      auto engine = testing::FreshEngine();
      const auto run = testing::UnpackWith(*engine, c.stream, {block});
      const std::string where = c.name + ", blocks of " + std::to_string(block);
      ASSERT_EQ(run.outcome, plain.outcome) << where;
      ASSERT_EQ(run.output.size(), plain.output.size()) << where;
      ASSERT_TRUE(run.output == plain.output) << where;
      ASSERT_EQ(run.produced, static_cast<std::int32_t>(plain.output.size())) << where;
      EXPECT_TRUE(RingOf(*engine) == plain.ring) << where << ": the ring after the stream";
      // The console's progress lines and the reader's last state do not
      // depend on the path either.
      if (block == 7) {
        console = run.console;
        bitBuffer = engine->reader.InBitBuffer;
        bitCount = engine->reader.InBitCount;
      } else {
        EXPECT_EQ(run.console, console) << where;
        EXPECT_EQ(engine->reader.InBitBuffer, bitBuffer) << where;
        EXPECT_EQ(engine->reader.InBitCount, bitCount) << where;
      }
    }
  }
}

// A stream decoded after other work in the same run starts from the ring
// that work left: its first matches may reach the 60 bytes above the
// blanks, and the fast path must see them where the ring has them.
TEST(UnpackPaths, FirstMatchesReachTheRingTheRunLeft) {
  const Bytes before = testing::RandomBytes(5000, 31);
  // A stream whose first tokens copy from 4096 bytes back: the ring's top.
  Bytes stream = testing::RandomBytes(3000, 32);
  const std::uint32_t prefix = 40000;
  for (unsigned i = 0; i < 4; ++i) stream[i] = static_cast<std::uint8_t>(prefix >> (8 * i));
  auto engine = testing::FreshEngine();
  testing::PackWith(*engine, before, static_cast<std::int32_t>(before.size()));
  const PlainResult plain = PlainDecode(stream, RingOf(*engine));
  const auto run = testing::UnpackWith(*engine, stream);
  EXPECT_EQ(run.outcome, plain.outcome);
  EXPECT_TRUE(run.output == plain.output);
  EXPECT_TRUE(RingOf(*engine) == plain.ring);
}

// The window's bytes go out a block at a time: a flush that fails stops
// the driver before it decodes on to the end.
TEST(UnpackPaths, OutputBlocksGoOutWholeAndAFailedOneStops) {
  const Bytes input = testing::RandomBytes(100000, 12, 16);
  const Bytes stream = testing::Pack(input).stream;
  for (const int failingFlush : {0, 2, 5}) {
    const auto run = testing::Unpack(stream, {BlockSize, MemoryChannels::NeverFails, failingFlush});
    EXPECT_EQ(run.outcome, UnpackOutcome::Stopped) << failingFlush;
    EXPECT_LT(run.output.size(), input.size());
  }
}

}  // namespace
}  // namespace qv::engine
