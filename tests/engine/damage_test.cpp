// Damaged coded data and channel errors: cut-short streams at every length,
// wrong size prefixes, garbage, and hosts that ask the engine to stop.  The
// unpack driver must always end, never write a wrong byte it then calls
// complete, and never report damage on an intact stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace qv::engine {
namespace {

using testing::Bytes;

Bytes WithPrefix(Bytes stream, std::int32_t prefix) {
  const auto value = static_cast<std::uint32_t>(prefix);
  for (unsigned i = 0; i < 4; ++i) stream[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return stream;
}

bool StartsWith(const Bytes& whole, const Bytes& head) {
  return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

// A few inputs whose streams exercise literals, short and long matches, and
// a last byte that is full or padded.
std::vector<Bytes> SampleInputs() {
  const Bytes text = testing::ReadFile(testing::DataPath("corpus/asyoulik.txt"));
  return {
      testing::FromText("A"),
      testing::FromText("hello, hello, hello world\n"),
      Bytes(1000, 'x'),
      Bytes(text.begin(), text.begin() + 2500),
      testing::RandomBytes(700, 21),
  };
}

TEST(CutShortStreams, EveryTruncationIsReportedAndOnlyTrueBytesAreWritten) {
  for (const Bytes& input : SampleInputs()) {
    const Bytes stream = testing::Pack(input).stream;
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
      const Bytes truncated(stream.begin(), stream.begin() + static_cast<long>(cut));
      const auto run = testing::Unpack(truncated);
      const auto expected = cut < 4 ? UnpackOutcome::PrefixIncomplete : UnpackOutcome::CutShort;
      ASSERT_EQ(run.outcome, expected) << "input of " << input.size() << " cut to " << cut;
      ASSERT_TRUE(StartsWith(input, run.output)) << "wrong bytes written, cut to " << cut;
      ASSERT_LT(run.produced, static_cast<std::int32_t>(input.size()));
    }
  }
}

TEST(CutShortStreams, IntactStreamsWithTrailingBytesAreComplete) {
  for (const Bytes& input : SampleInputs()) {
    Bytes stream = testing::Pack(input).stream;
    stream.insert(stream.end(), {0xFF, 0x00, 0x13});
    const auto run = testing::Unpack(stream);
    EXPECT_EQ(run.outcome, UnpackOutcome::Complete);
    EXPECT_EQ(run.output, input);
  }
}

TEST(SizePrefix, LargerThanTheCodedDataIsCutShort) {
  for (const Bytes& input : SampleInputs()) {
    const Bytes stream = testing::Pack(input).stream;
    for (const std::int32_t extra : {1, 59, 100000}) {
      const auto run = testing::Unpack(WithPrefix(stream, static_cast<std::int32_t>(input.size()) + extra));
      EXPECT_EQ(run.outcome, UnpackOutcome::CutShort) << "extra " << extra;
      EXPECT_TRUE(StartsWith(run.output, input));
    }
  }
  const auto huge = testing::Unpack(WithPrefix(testing::Pack(testing::FromText("abc")).stream, 0x7FFFFFFF));
  EXPECT_EQ(huge.outcome, UnpackOutcome::CutShort);
}

// A smaller prefix ends decoding after a token that reaches it exactly, or
// is a match that would run past it.
TEST(SizePrefix, SmallerThanTheCodedDataStopsAtATokenBoundaryOrReportsTheMatch) {
  const Bytes input = SampleInputs()[3];
  const Bytes stream = testing::Pack(input).stream;
  std::vector<bool> boundary(input.size() + 1, false);
  std::size_t position = 0;
  for (const auto& token : testing::TraceTokens(stream)) boundary[position += token.length] = true;
  for (std::int32_t prefix = 1; prefix < static_cast<std::int32_t>(input.size()); ++prefix) {
    const auto run = testing::Unpack(WithPrefix(stream, prefix));
    if (boundary[static_cast<std::size_t>(prefix)]) {
      ASSERT_EQ(run.outcome, UnpackOutcome::Complete) << "prefix " << prefix;
      ASSERT_EQ(run.produced, prefix);
    } else {
      ASSERT_EQ(run.outcome, UnpackOutcome::MatchPastPrefix) << "prefix " << prefix;
      ASSERT_LT(run.produced, prefix);
    }
    ASSERT_TRUE(StartsWith(input, run.output));
  }
}

TEST(SizePrefix, NegativeOrIncompletePrefixWritesNothing) {
  const struct {
    const char* name;
    Bytes stream;
    UnpackOutcome outcome;
  } cases[] = {
      {"empty input", {}, UnpackOutcome::PrefixIncomplete},
      {"three bytes", {1, 0, 0}, UnpackOutcome::PrefixIncomplete},
      {"three zero bytes", {0, 0, 0}, UnpackOutcome::PrefixIncomplete},
      {"top bit set", {0, 0, 0, 0x80, 0xE6, 0x80}, UnpackOutcome::NegativePrefix},
      {"minus one", {0xFF, 0xFF, 0xFF, 0xFF, 0x12}, UnpackOutcome::NegativePrefix},
      {"zero", {0, 0, 0, 0, 0xE6, 0x80}, UnpackOutcome::Empty},
  };
  for (const auto& c : cases) {
    const auto run = testing::Unpack(c.stream);
    EXPECT_EQ(run.outcome, c.outcome) << c.name;
    EXPECT_TRUE(run.output.empty()) << c.name;
    EXPECT_EQ(run.produced, 0) << c.name;
  }
}

// Arbitrary bits behind a plausible prefix: decoding always ends, within
// the prefix, without touching memory outside the engine (the sanitizer
// build checks that).
TEST(GarbageStreams, AlwaysEndWithinThePrefix) {
  std::mt19937 random(99);
  int complete = 0;
  for (int i = 0; i < 300; ++i) {
    Bytes stream = testing::RandomBytes(1 + random() % 3000, static_cast<std::uint32_t>(i));
    if (i % 3 == 0) std::fill(stream.begin(), stream.end(), static_cast<std::uint8_t>(i % 2 ? 0xFF : 0x00));
    stream.resize(std::max<std::size_t>(stream.size(), 4));
    const auto prefix = static_cast<std::int32_t>(1 + random() % (i % 2 ? 100 : 200000));
    const auto run = testing::Unpack(WithPrefix(stream, prefix));
    ASSERT_LE(run.produced, prefix);
    ASSERT_EQ(run.output.size(), static_cast<std::size_t>(run.produced));
    if (run.outcome == UnpackOutcome::Complete) {
      ++complete;
      ASSERT_EQ(run.produced, prefix);
    } else {
      ASSERT_TRUE(run.outcome == UnpackOutcome::CutShort || run.outcome == UnpackOutcome::MatchPastPrefix)
          << "stream " << i;
    }
  }
  EXPECT_GT(complete, 0) << "short prefixes over long garbage decode in full";
}

// --- the host asks the engine to stop --------------------------------------

// After the stop the driver prints nothing: the console holds the heading
// and at most some progress lines.
void ExpectOnlyHeadingAndProgress(const std::string& console, const std::string& heading) {
  ASSERT_EQ(console.rfind(heading, 0), 0u) << console;
  const std::string rest = console.substr(heading.size());
  EXPECT_EQ(rest.find('\n'), std::string::npos) << "a line was ended after the stop: " << rest;
  EXPECT_TRUE(rest.empty() || rest[0] == '\r') << rest;
}

TEST(StopRequests, UnpackStopsAtOnceAfterAFailedRefill) {
  const Bytes input = testing::RandomBytes(40000, 8);
  const Bytes stream = testing::Pack(input).stream;
  for (const int failingRefill : {0, 1, 3}) {
    const auto run = testing::Unpack(stream, {BlockSize, failingRefill});
    EXPECT_EQ(run.outcome, UnpackOutcome::Stopped) << "refill " << failingRefill;
    EXPECT_TRUE(StartsWith(input, run.output));
    ExpectOnlyHeadingAndProgress(run.console, "Uncompressing TEST.BIN...\n");
  }
}

TEST(StopRequests, UnpackStopsAtOnceAfterAFailedFlush) {
  const Bytes input = testing::RandomBytes(40000, 8);
  const Bytes stream = testing::Pack(input).stream;
  const auto run = testing::Unpack(stream, {BlockSize, MemoryChannels::NeverFails, 1});
  EXPECT_EQ(run.outcome, UnpackOutcome::Stopped);
  ExpectOnlyHeadingAndProgress(run.console, "Uncompressing TEST.BIN...\n");
}

TEST(StopRequests, PackStopsAtItsNextStepWithoutStatistics) {
  const Bytes input = testing::RandomBytes(40000, 8);
  const struct {
    const char* name;
    testing::ChannelSetup setup;
  } cases[] = {
      {"first refill after the first block", {BlockSize, 1}},
      {"later refill", {BlockSize, 3}},
      {"first flush", {BlockSize, MemoryChannels::NeverFails, 0}},
      {"refill inside the first look-ahead", {16, 2}},
  };
  for (const auto& c : cases) {
    auto engine = testing::FreshEngine();
    const auto run = testing::PackWith(*engine, input, static_cast<std::int32_t>(input.size()), c.setup);
    EXPECT_EQ(run.outcome, PackOutcome::Stopped) << c.name;
    EXPECT_LT(run.bytesIn, static_cast<std::int32_t>(input.size())) << c.name;
    ExpectOnlyHeadingAndProgress(run.console, "Compressing TEST.BIN...\n");
  }
}

// Input that ends before Size: every delivered byte is coded, BytesIn tells
// the host how many, and the stream claims more than it holds, which the
// unpack driver reports.
TEST(ShortInput, CodesWhatArrivesAndTheStreamIsCutShort) {
  const Bytes input = testing::FromText("abcabcabc");
  auto engine = testing::FreshEngine();
  const auto packed = testing::PackWith(*engine, input, 20);
  EXPECT_EQ(packed.outcome, PackOutcome::Complete);
  EXPECT_EQ(packed.bytesIn, 9);
  EXPECT_EQ(testing::Unpack(packed.stream).outcome, UnpackOutcome::CutShort);
}

// Size other than 0 but no byte at all: the stream is the prefix alone.
TEST(ShortInput, NoByteAtAllCodesNoToken) {
  auto engine = testing::FreshEngine();
  const auto packed = testing::PackWith(*engine, {}, 123);
  EXPECT_EQ(packed.outcome, PackOutcome::Complete);
  EXPECT_EQ(packed.stream, (Bytes{123, 0, 0, 0}));
  EXPECT_EQ(packed.bytesIn, 0);
  EXPECT_EQ(packed.console,
            "Compressing TEST.BIN...\n\r0 -> 24\nFile Size Before:  0 Bytes\nFile Size After:   24 Bytes\n"
            "Compression: 0.00%\n");
  auto earlier = testing::FreshEngine();
  EXPECT_EQ(testing::PackWith<Revision::Earlier>(*earlier, {}, 123).console,
            "Compressing...\n\r0 -> 21\nFileSize Before:  0 bytes\nFileSize After:   21 bytes\nCompression: 0%\n");
  EXPECT_EQ(testing::Unpack(packed.stream).outcome, UnpackOutcome::CutShort);
}

}  // namespace
}  // namespace qv::engine
