// Whole coded streams: bit-exact against the reference streams and against
// streams worked out by hand, round trips of real and generated inputs, and
// independence from where the host's blocks begin and end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace qv::engine {
namespace {

using testing::Bytes;
using testing::DataPath;
using testing::FromHex;
using testing::ReadFile;

// One row of vectors/streams.tsv with its input and expected stream loaded.
struct Vector {
  std::string name;
  Bytes input;
  Bytes stream;
};

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

std::vector<Vector> LoadVectors() {
  std::ifstream table(DataPath("vectors/streams.tsv"));
  EXPECT_TRUE(table.good());
  std::vector<Vector> vectors;
  std::string line;
  std::getline(table, line);  // column names
  while (std::getline(table, line)) {
    if (line.empty()) continue;
    const auto fields = SplitTabs(line);
    EXPECT_EQ(fields.size(), 6u) << line;
    if (fields.size() != 6) continue;
    Vector v;
    v.name = fields[0];
    if (v.name.rfind("inline:", 0) == 0) {
      v.input = FromHex(v.name.substr(v.name.find('=') + 1));
      v.stream = FromHex(fields[5]);
    } else {
      v.input = ReadFile(DataPath(v.name));
      v.stream = ReadFile(DataPath("vectors/streams/" + v.name.substr(v.name.find('/') + 1) + ".stream"));
    }
    EXPECT_EQ(v.input.size(), std::stoul(fields[1])) << v.name;
    EXPECT_EQ(v.stream.size(), std::stoul(fields[3])) << v.name;
    vectors.push_back(std::move(v));
  }
  return vectors;
}

const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> vectors = LoadVectors();
  return vectors;
}

// Index of the first differing byte, or -1.
long FirstDifference(const Bytes& a, const Bytes& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

TEST(ReferenceStreams, TableCoversCorpusDeepInputAndShortInputs) {
  ASSERT_GE(Vectors().size(), 17u);
  int corpus = 0;
  for (const auto& v : Vectors()) corpus += v.name.rfind("corpus/", 0) == 0;
  EXPECT_EQ(corpus, 10);
}

TEST(ReferenceStreams, PackProducesEveryStreamBitForBit) {
  for (const auto& v : Vectors()) {
    const auto run = testing::Pack(v.input);
    ASSERT_EQ(run.outcome, PackOutcome::Complete) << v.name;
    EXPECT_EQ(FirstDifference(run.stream, v.stream), -1) << v.name << ": streams differ at this byte";
    EXPECT_EQ(run.bytesIn, static_cast<std::int32_t>(v.input.size())) << v.name;
    EXPECT_EQ(run.bytesOut + 4, static_cast<std::int32_t>(run.stream.size())) << v.name;
  }
}

TEST(ReferenceStreams, UnpackRestoresEveryInput) {
  for (const auto& v : Vectors()) {
    const auto run = testing::Unpack(v.stream);
    EXPECT_EQ(run.outcome, v.input.empty() ? UnpackOutcome::Empty : UnpackOutcome::Complete) << v.name;
    EXPECT_EQ(run.produced, static_cast<std::int32_t>(v.input.size())) << v.name;
    EXPECT_EQ(FirstDifference(run.output, v.input), -1) << v.name;
  }
}

TEST(ReferenceStreams, EarlierRevisionCodesTheSameStreams) {
  for (const auto& v : Vectors()) {
    if (v.input.size() > 200000) continue;  // the larger ones add time, not coverage
    const auto packed = testing::Pack<Revision::Earlier>(v.input);
    EXPECT_EQ(FirstDifference(packed.stream, v.stream), -1) << v.name;
    const auto unpacked = testing::Unpack<Revision::Earlier>(v.stream);
    EXPECT_EQ(FirstDifference(unpacked.output, v.input), -1) << v.name;
  }
}

// The length in bits of every symbol code of a well-formed stream, read
// off the stream: the bits each symbol decode takes (offsets not counted).
std::vector<std::uint64_t> SymbolCodeLengths(const Bytes& stream) {
  auto engine = testing::FreshEngine();
  MemoryChannels host(engine->channels, stream);
  InputChannel& in = engine->channels.input;
  const auto bitsUsed = [&] { return (host.Delivered() + in.readsAtEnd) * 8 - engine->reader.InBitCount; };
  std::uint32_t prefix = 0;
  for (unsigned shift = 0; shift < 32; shift += 8) prefix |= static_cast<std::uint32_t>(GetByte(in)) << shift;
  ResetModel(engine->model);
  std::vector<std::uint64_t> lengths;
  for (std::uint64_t produced = 0; produced < prefix;) {
    const std::uint64_t before = bitsUsed();
    const std::uint16_t symbol = GetSymbol(engine->model, engine->reader, in);
    lengths.push_back(bitsUsed() - before);
    if (symbol < FirstMatchSymbol) {
      ++produced;
    } else {
      GetOffset(engine->reader, in);
      produced += symbol - MatchSymbolBias;
    }
  }
  return lengths;
}

TEST(ReferenceStreams, DeepInputSendsCodesLongerThan16Bits) {
  const Bytes input = ReadFile(DataPath("vectors/DEEP.BIN"));
  const auto run = testing::Pack(input);
  const std::vector<std::uint64_t> lengths = SymbolCodeLengths(run.stream);
  ASSERT_FALSE(lengths.empty());
  EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 18u);
  EXPECT_EQ(std::count_if(lengths.begin(), lengths.end(), [](std::uint64_t n) { return n > 16; }), 4);
  EXPECT_EQ(FirstDifference(run.stream, ReadFile(DataPath("vectors/streams/DEEP.BIN.stream"))), -1);
  const auto back = testing::Unpack(run.stream);
  EXPECT_EQ(back.outcome, UnpackOutcome::Complete);
  EXPECT_EQ(FirstDifference(back.output, input), -1);
}

// Streams worked out by hand from the coding rules:
// - "A": the literal 65, code 111001101 in a fresh model, then 7 zero bits.
// - "aaaa": literal 97 (111101101), then a match of 3 at distance code 0:
//   symbol 256 (10001100, unchanged by the first bump) and offset 000 000000.
// - "VWXYZ" + 60 blanks: five literals, each still at its starting position
//   (the first bump moves 86 to position 313 and symbol 313 to 86), then the
//   60 blanks match the 60 blanks at 3976, 65 positions back: symbol 313
//   with the code of position 86, and offset 64 as 0010 000000.
TEST(HandWorkedStreams, MatchTheCodingRules) {
  const struct {
    const char* name;
    Bytes input;
    const char* stream;
  } cases[] = {
      {"one literal", testing::FromText("A"), "01000000e680"},
      {"literal and short match", testing::FromText("aaaa"), "04000000f6c60000"},
      {"offset above 63", testing::FromText("VWXYZ" + std::string(60, ' ')), "41000000f178fc9e5f378880"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::Pack(c.input).stream, FromHex(c.stream)) << c.name;
    const auto back = testing::Unpack(FromHex(c.stream));
    EXPECT_EQ(back.outcome, UnpackOutcome::Complete) << c.name;
    EXPECT_EQ(back.output, c.input) << c.name;
  }
}

TEST(Streams, SizeZeroIsFourZeroBytesAndExpandsToNothing) {
  auto run = testing::Pack({});
  EXPECT_EQ(run.stream, Bytes(4, 0));
  EXPECT_EQ(run.bytesOut, 0);
  const auto back = testing::Unpack(run.stream);
  EXPECT_EQ(back.outcome, UnpackOutcome::Empty);
  EXPECT_TRUE(back.output.empty());
}

// Generated inputs of every kind at the lengths where the coder changes
// behaviour: the look-ahead (60), the first mirrored bytes (119), the
// window's reach (4036), the ring (4096) and the host's block (10240).
TEST(Streams, GeneratedInputsRoundTripAtBoundaryLengths) {
  const std::size_t lengths[] = {1, 2, 3, 59, 60, 61, 118, 119, 120, 4035, 4036, 4037, 4096, 4097, 10239, 10240, 10241};
  const struct {
    const char* kind;
    Bytes (*make)(std::size_t);
  } kinds[] = {
      {"random", [](std::size_t n) { return testing::RandomBytes(n, 42); }},
      {"two letters", [](std::size_t n) { return testing::RandomBytes(n, 9, 2); }},
      {"one byte", [](std::size_t n) { return Bytes(n, 0xAA); }},
      {"blanks", [](std::size_t n) { return Bytes(n, ' '); }},
      {"zeros", [](std::size_t n) { return Bytes(n, 0); }},
      {"all values",
       [](std::size_t n) {
         Bytes b(n);
         for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
         return b;
       }},
  };
  for (const auto& kind : kinds) {
    for (const std::size_t n : lengths) {
      const Bytes input = kind.make(n);
      const auto packed = testing::Pack(input);
      ASSERT_EQ(packed.bytesIn, static_cast<std::int32_t>(n)) << kind.kind << " " << n;
      const auto back = testing::Unpack(packed.stream);
      ASSERT_EQ(back.outcome, UnpackOutcome::Complete) << kind.kind << " " << n;
      ASSERT_EQ(back.produced, static_cast<std::int32_t>(n)) << kind.kind << " " << n;
      ASSERT_EQ(FirstDifference(back.output, input), -1) << kind.kind << " " << n;
    }
  }
}

TEST(Streams, LongRunsAndRepeatsRoundTrip) {
  Bytes mixed;
  for (int i = 0; i < 300; ++i) {
    mixed.insert(mixed.end(), static_cast<std::size_t>(i % 70 + 1), static_cast<std::uint8_t>(i % 5));
    const Bytes noise = testing::RandomBytes(static_cast<std::size_t>(i % 13), static_cast<std::uint32_t>(i));
    mixed.insert(mixed.end(), noise.begin(), noise.end());
  }
  Bytes period4100;  // repeats just beyond the window's reach
  const Bytes unit = testing::RandomBytes(4100, 5);
  for (int i = 0; i < 4; ++i) period4100.insert(period4100.end(), unit.begin(), unit.end());
  const Bytes inputs[] = {Bytes(200000, 'z'), mixed, period4100};
  for (const auto& input : inputs) {
    const auto back = testing::Unpack(testing::Pack(input).stream);
    EXPECT_EQ(back.outcome, UnpackOutcome::Complete);
    EXPECT_EQ(FirstDifference(back.output, input), -1);
  }
}

// The host may deliver and take blocks of any size: the stream and the
// output stay the same.
TEST(Streams, BlockBoundariesChangeNothing) {
  const Bytes whole = ReadFile(DataPath("corpus/alice29.txt"));
  const Bytes input(whole.begin(), whole.begin() + 30000);
  const Bytes reference = testing::Pack(input).stream;
  for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{61}, std::size_t{4096}}) {
    EXPECT_EQ(testing::Pack(input, {block}).stream, reference) << "block " << block;
    const auto back = testing::Unpack(reference, {block});
    EXPECT_EQ(back.outcome, UnpackOutcome::Complete) << "block " << block;
    EXPECT_EQ(back.output, input) << "block " << block;
  }
}

// An unpack leaves its bytes in the ring; a pack of the same bytes in the
// same run must still code exactly what a fresh run codes.
TEST(Streams, PackAfterUnpackInOneRunCodesTheSameStream) {
  const Bytes input = testing::RandomBytes(3000, 17, 4);
  const Bytes stream = testing::Pack(input).stream;
  auto engine = testing::FreshEngine();
  const auto back = testing::UnpackWith(*engine, stream);
  ASSERT_EQ(back.output, input);
  EXPECT_EQ(testing::PackWith(*engine, back.output, static_cast<std::int32_t>(input.size())).stream, stream);
}

}  // namespace
}  // namespace qv::engine
