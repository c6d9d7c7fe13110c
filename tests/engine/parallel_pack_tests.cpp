// The parallel pack writes the single-thread driver's stream, byte for byte,
// for every thread count and block size: on the golden streams, on inputs
// around the edges of the window (sizes near 60 and 119, the ring's 4096,
// long runs of one byte), on random inputs of the sizes where the window's
// mirror bytes differ from the ring past the end of input (those go to the
// single-thread driver), across block boundaries and channel refills, and
// when a channel hook asks it to stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/lane_finder.h"
#include "engine_test_support.h"
#include "libqv/parallel_pack.h"

namespace qv::engine {
namespace {

using testing::Bytes;
using testing::DataPath;
using testing::RandomBytes;
using testing::ReadFile;

// What one parallel pack leaves behind, copied out before its engine and host go away, so tests
// can compare it freely.
struct ParallelRun {
  parallel::PackResult result;
  Bytes stream;
  std::int32_t bytesIn;
};

// Builds a new engine and in-memory host on each call, so no window, model or counter carries over
// between runs. blockBytes sets how the packer cuts the input, while channelBlock sets the size of
// the host's own blocks; the two vary independently.
ParallelRun PackInParallel(const Bytes& input, unsigned threads, std::size_t blockBytes,
                           std::size_t channelBlock = BlockSize, int failingRefill = MemoryChannels::NeverFails) {
  auto engine = testing::FreshEngine();
  MemoryChannels host(engine->channels, input, channelBlock, failingRefill);
  parallel::PackSettings settings;
  settings.threads = threads;
  settings.blockBytes = blockBytes;
  ParallelRun run{};
  run.result = parallel::PackParallel(*engine, static_cast<std::int32_t>(input.size()), settings);
  // Finish must come before Output is read, and only after a complete pack. A stopped run
  // therefore returns whatever the host holds, and its stream should not be compared.
  if (run.result == parallel::PackResult::Complete) host.Finish();
  run.stream = host.Output();
  run.bytesIn = engine->BytesIn;
  return run;
}

Bytes PackInOneThread(const Bytes& input) { return testing::Pack(input).stream; }

// hardware_concurrency may return 0 when the count is unknown; the floor of 2 still gives a
// threaded run.
unsigned AllCores() { return std::max(2u, std::thread::hardware_concurrency()); }

// The stream of `input` for each thread count and block size equals `expected`.
void ExpectSameStreams(const Bytes& input, const Bytes& expected, const std::string& what,
                       std::vector<std::size_t> blockSizes) {
  for (const unsigned threads : {1u, 2u, 8u, AllCores()}) {
    for (const std::size_t block : blockSizes) {
      const ParallelRun run = PackInParallel(input, threads, block);
      // Checked before the bytes, since a stopped run has no full stream to compare. A failed
      // ASSERT leaves only this helper, so the calling test goes on to its next input.
      ASSERT_EQ(run.result, parallel::PackResult::Complete) << what;
      ASSERT_EQ(run.stream, expected) << what << ", " << threads << " threads, blocks of " << block;
      ASSERT_EQ(run.bytesIn, static_cast<std::int32_t>(input.size())) << what;
    }
  }
}

Bytes Blanks(std::size_t n) { return Bytes(n, ' '); }

Bytes Text(std::size_t n) {
  const std::string line = "the quick brown fox jumps over the lazy dog, then the dog jumps back. ";
  Bytes bytes;
  // The 70-character line repeats, and each stretch of 997 bytes is shifted by 0, 1 or 2 in turn,
  // so distant repeats are not all identical. Byte 997 is line[17], 'o', plus 1, giving 'p'; at
  // 2991 the shift is 0 again. A shorter Text is always a prefix of a longer one.
  for (std::size_t i = 0; bytes.size() < n; ++i)
    bytes.push_back(static_cast<std::uint8_t>(line[i % line.size()] + (i / 997 % 3)));
  return bytes;
}

TEST(ParallelPack, GoldenStreamsForEveryThreadCount) {
  std::ifstream table(DataPath("vectors/streams.tsv"));
  ASSERT_TRUE(table.good());
  std::string line;
  // Skips the row of column names.
  std::getline(table, line);
  int files = 0;
  while (std::getline(table, line)) {
    const std::string name = line.substr(0, line.find('\t'));
    if (name.rfind("inline:", 0) == 0) continue;  // short inputs: the cases below
    const Bytes input = ReadFile(DataPath(name));
    // Drops the name up to its first slash: corpus/alice29.txt is checked against
    // vectors/streams/alice29.txt.stream.
    const Bytes golden = ReadFile(DataPath("vectors/streams/" + name.substr(name.find('/') + 1) + ".stream"));
    ExpectSameStreams(input, golden, name, {parallel::DefaultBlockBytes, 65536});
    ++files;
  }
  // Without this floor, a table with no file rows would pass without packing anything.
  EXPECT_GE(files, 11);
}

TEST(ParallelPack, EdgeSizesOfTheWindow) {
  struct Case {
    const char* what;
    Bytes input;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"1 byte", Text(1)},
      {"2 bytes", Text(2)},
      {"59 bytes", Text(59)},
      {"60 bytes", Text(60)},
      {"61 bytes", Text(61)},
      {"70 bytes", Text(70)},
      {"100 bytes", Text(100)},
      {"118 bytes", Text(118)},
      {"119 bytes", Text(119)},
      {"120 bytes", Text(120)},
      {"119 blanks", Blanks(119)},
      {"4095 bytes", Text(4095)},
      {"4096 bytes", Text(4096)},
      {"4097 bytes", Text(4097)},
      {"5000 blanks", Blanks(5000)},
      {"blanks, then text",
       [] {
         // The change from blanks to text at 3000 is not a multiple of 256 (11 * 256 + 184), so it
         // does not line up with the smallest block size.
         Bytes b = Blanks(3000);
         const Bytes t = Text(7000);
         b.insert(b.end(), t.begin(), t.end());
         return b;
       }()},
      {"100 KB random", RandomBytes(100000, 7)},
      {"100 KB of four letters", RandomBytes(100000, 8, 4)},
  };
  // At 65536 only the two 100000-byte inputs are larger than one block; the 256 setting is what
  // divides the inputs of a few thousand bytes.
  for (const Case& c : cases) ExpectSameStreams(c.input, PackInOneThread(c.input), c.what, {256, 4096, 65536});
}

TEST(ParallelPack, RandomInputsWhereTheMirrorDiffersFromTheRing) {
  for (std::uint32_t seed = 0; seed < 60; ++seed) {
    // Seeds 0 to 57 cover each size once; 58 and 59 repeat 61 and 62. Size 61 is thus tried with 2
    // letters (seed 0) and with 16 (seed 58).
    const std::size_t size = 61 + seed % 58;  // 61..118
    const Bytes input = RandomBytes(size, 1000 + seed, seed % 3 == 0 ? 2 : 16);
    const Bytes expected = PackInOneThread(input);
    for (const unsigned threads : {2u, 8u}) {
      ASSERT_EQ(PackInParallel(input, threads, 256).stream, expected) << size << " bytes, seed " << seed;
    }
  }
}

TEST(ParallelPack, BlockSizesThatCutTokensAndChannelRefillsAnywhere) {
  const Bytes input = Text(300000);
  const Bytes expected = PackInOneThread(input);
  for (const std::size_t block : {256u, 257u, 1000u, 4095u, 4097u, 100003u}) {
    // Refills of 1 byte put a channel boundary between every two bytes.
    for (const std::size_t channelBlock : {1u, 4096u, 10240u}) {
      ASSERT_EQ(PackInParallel(input, 3, block, channelBlock).stream, expected)
          << "blocks of " << block << ", refills of " << channelBlock;
    }
  }
}

TEST(ParallelPack, EveryTreeOnItsOwnLane) {
  Bytes input = RandomBytes(200000, 11);
  const Bytes text = Text(200000);
  input.insert(input.end(), text.begin(), text.end());
  EXPECT_EQ(PackInParallel(input, 256, 4096).stream, PackInOneThread(input));
  // Asks for more threads than the 256 lanes at which PlanLanes is expected to stop; the stream
  // must not change.
  EXPECT_EQ(PackInParallel(input, 300, 4096).stream, PackInOneThread(input));
}

TEST(ParallelPack, StopsWhenTheHostAsks) {
  const Bytes input = Text(200000);
  // Counted from 0, refill 19 is the last that brings data: 19 * 10240 = 194560, leaving 5440 of
  // the 200000 bytes. The list thus covers the first refill, the last and two between.
  for (const int failing : {0, 1, 5, 19}) {
    const ParallelRun run = PackInParallel(input, 4, 4096, 10240, failing);
    EXPECT_EQ(run.result, parallel::PackResult::Stopped) << "refill " << failing;
  }
}

TEST(LanePlan, BalancesTreesByFrequency) {
  std::array<std::uint64_t, TreeRootCount> counts{};
  counts['e'] = 100;
  counts[' '] = 90;
  counts['t'] = 60;
  counts['a'] = 40;
  counts['o'] = 20;
  const LanePlan plan = PlanLanes(counts, 2);
  // e alone on one lane; blank, then t is placed on the lighter lane, and so on.
  EXPECT_NE(plan.laneOfTree['e'], plan.laneOfTree[' ']);
  // The loads by lane: e gives 100 and 0, blank 100 and 90, t 100 and 150, a 140 and 150, o 160
  // and 150. Placing the trees in another order could pair them differently.
  EXPECT_EQ(plan.laneOfTree[' '], plan.laneOfTree['t']);
  EXPECT_EQ(plan.laneOfTree['e'], plan.laneOfTree['a']);
  EXPECT_EQ(plan.laneOfTree['e'], plan.laneOfTree['o']);
  // Trees with a count of zero need a valid lane too.
  for (unsigned c = 0; c < TreeRootCount; ++c) EXPECT_LT(plan.laneOfTree[c], 2u);
  // The lane count is held between 1 and 256, whatever number is requested.
  EXPECT_EQ(PlanLanes(counts, 0).lanes, 1u);
  EXPECT_EQ(PlanLanes(counts, 1000).lanes, 256u);
}

}  // namespace
}  // namespace qv::engine
