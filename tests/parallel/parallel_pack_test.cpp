// The parallel pack writes the single-thread driver's stream, byte for byte,
// for every thread count and block size: on the golden streams, on inputs
// around the edges of the window (sizes near 60 and 119, the ring's 4096,
// long runs of one byte), on random inputs of the sizes where the window's
// mirror bytes differ from the ring past the end of input (those go to the
// single-thread driver), across block boundaries and channel refills, and
// when a channel hook asks it to stop.
#include "parallel/parallel_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/lane_finder.h"
#include "tests/engine/engine_test_support.h"

namespace qv::engine {
namespace {

using testing::Bytes;
using testing::DataPath;
using testing::RandomBytes;
using testing::ReadFile;

struct ParallelRun {
  parallel::PackResult result;
  Bytes stream;
  std::int32_t bytesIn;
};

parallel::PackSettings Settings(unsigned threads, std::size_t blockBytes,
                                std::size_t stepBytes = parallel::DefaultStepBytes) {
  parallel::PackSettings settings;
  settings.threads = threads;
  settings.blockBytes = blockBytes;
  settings.stepBytes = stepBytes;
  return settings;
}

// An input channel whose refills deliver uneven pieces of 1 to 97 bytes, as
// a pipe or a slow device may.
class UnevenInput {
 public:
  UnevenInput(InputChannel& channel, const Bytes& input) : channel_(channel), input_(input) {
    channel_ = InputChannel{block_.data(), 0, 0, 0, &Refill, this};
    Refill(this);
  }

 private:
  static void Refill(void* self) {
    auto& u = *static_cast<UnevenInput*>(self);
    const std::size_t n = std::min<std::size_t>(1 + (u.refills_++ * 37) % 97, u.input_.size() - u.taken_);
    std::copy_n(u.input_.begin() + static_cast<std::ptrdiff_t>(u.taken_), n, u.block_.begin());
    u.taken_ += n;
    u.channel_.index = 0;
    u.channel_.count = static_cast<std::uint16_t>(n);
  }

  InputChannel& channel_;
  const Bytes& input_;
  std::array<std::uint8_t, 97> block_{};
  std::size_t taken_ = 0;
  std::size_t refills_ = 0;
};

struct HostFaults {
  int failingRefill = MemoryChannels::NeverFails;
  int failingFlush = MemoryChannels::NeverFails;
  bool unevenInput = false;
};

// `size`: the stream's size prefix; -1: the input's length.
ParallelRun PackInParallel(const Bytes& input, const parallel::PackSettings& settings,
                           std::size_t channelBlock = BlockSize, HostFaults faults = {}, std::int32_t size = -1) {
  auto engine = testing::FreshEngine();
  MemoryChannels host(engine->channels, input, channelBlock, faults.failingRefill, faults.failingFlush);
  std::optional<UnevenInput> uneven;
  if (faults.unevenInput) uneven.emplace(engine->channels.input, input);
  ParallelRun run{};
  if (size < 0) size = static_cast<std::int32_t>(input.size());
  run.result = parallel::PackParallel(*engine, size, settings);
  if (run.result == parallel::PackResult::Complete) host.Finish();
  run.stream = host.Output();
  run.bytesIn = engine->BytesIn;
  return run;
}

ParallelRun PackInParallel(const Bytes& input, unsigned threads, std::size_t blockBytes,
                           std::size_t channelBlock = BlockSize, int failingRefill = MemoryChannels::NeverFails) {
  return PackInParallel(input, Settings(threads, blockBytes), channelBlock, HostFaults{failingRefill});
}

Bytes PackInOneThread(const Bytes& input) { return testing::Pack(input).stream; }

unsigned AllCores() { return std::max(2u, std::thread::hardware_concurrency()); }

// The stream of `input` for each thread count and block size equals `expected`.
void ExpectSameStreams(const Bytes& input, const Bytes& expected, const std::string& what,
                       std::vector<std::size_t> blockSizes) {
  for (const unsigned threads : {1u, 2u, 8u, AllCores()}) {
    for (const std::size_t block : blockSizes) {
      const ParallelRun run = PackInParallel(input, threads, block);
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
  for (std::size_t i = 0; bytes.size() < n; ++i)
    bytes.push_back(static_cast<std::uint8_t>(line[i % line.size()] + (i / 997 % 3)));
  return bytes;
}

TEST(ParallelPack, GoldenStreamsForEveryThreadCount) {
  std::ifstream table(DataPath("vectors/streams.tsv"));
  ASSERT_TRUE(table.good());
  std::string line;
  std::getline(table, line);
  int files = 0;
  while (std::getline(table, line)) {
    const std::string name = line.substr(0, line.find('\t'));
    if (name.rfind("inline:", 0) == 0) continue;  // short inputs: the cases below
    const Bytes input = ReadFile(DataPath(name));
    const Bytes golden = ReadFile(DataPath("vectors/streams/" + name.substr(name.find('/') + 1) + ".stream"));
    ExpectSameStreams(input, golden, name, {parallel::DefaultBlockBytes, 65536});
    ++files;
  }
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
         Bytes b = Blanks(3000);
         const Bytes t = Text(7000);
         b.insert(b.end(), t.begin(), t.end());
         return b;
       }()},
      {"100 KB random", RandomBytes(100000, 7)},
      {"100 KB of four letters", RandomBytes(100000, 8, 4)},
  };
  for (const Case& c : cases) ExpectSameStreams(c.input, PackInOneThread(c.input), c.what, {256, 4096, 65536});
}

TEST(ParallelPack, RandomInputsWhereTheMirrorDiffersFromTheRing) {
  for (std::uint32_t seed = 0; seed < 60; ++seed) {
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
  EXPECT_EQ(PackInParallel(input, 300, 4096).stream, PackInOneThread(input));
}

TEST(ParallelPack, StopsWhenTheHostAsks) {
  const Bytes input = Text(200000);
  for (const int failing : {0, 1, 5, 19}) {
    const ParallelRun run = PackInParallel(input, 4, 4096, 10240, failing);
    EXPECT_EQ(run.result, parallel::PackResult::Stopped) << "refill " << failing;
  }
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Mostly one byte, with a random byte every `every` positions: one lane
// does nearly all the tree work while the others run ahead until the rings
// stop them, and wait there for the coder over and over.
Bytes OneTreeDominates(std::size_t n, std::size_t every, std::uint32_t seed) {
  Bytes bytes(n, 'x');
  const Bytes noise = RandomBytes(n / every + 1, seed);
  for (std::size_t i = 0; i < n; i += every) bytes[i] = noise[i / every];
  return bytes;
}

TEST(ParallelPack, PublicationStepsFromOnePositionOn) {
  const Bytes input = Joined({Text(9000), RandomBytes(6000, 21, 8), Blanks(3000), Text(5000)});
  const Bytes expected = PackInOneThread(input);
  for (const std::size_t step : {1u, 2u, 59u, 60u, 61u, 1000u, 1u << 20u}) {
    for (const unsigned threads : {2u, 5u}) {
      for (const std::size_t block : {256u, 4096u}) {
        ASSERT_EQ(PackInParallel(input, Settings(threads, block, step)).stream, expected)
            << "steps of " << step << ", " << threads << " threads, blocks of " << block;
      }
    }
  }
}

TEST(ParallelPack, LanesFarApartWaitForTheCoder) {
  struct Case {
    const char* what;
    Bytes input;
  };
  const std::vector<Case> cases = {
      {"one tree nearly alone", OneTreeDominates(300000, 50, 31)},
      {"one tree alone, every other lane idle", Joined({Text(200), Bytes(200000, 'q')})},
      // The lanes are planned on the first bytes; past them the load moves.
      {"blanks, then random bytes", Joined({Blanks(100000), RandomBytes(100000, 32)})},
      {"random bytes, then one tree", Joined({RandomBytes(50000, 33), OneTreeDominates(150000, 500, 34)})},
  };
  for (const Case& c : cases) {
    const Bytes expected = PackInOneThread(c.input);
    for (const unsigned threads : {3u, 8u}) {
      for (const std::size_t block : {256u, 65536u}) {
        for (const std::size_t step : {std::size_t{64}, parallel::DefaultStepBytes}) {
          ASSERT_EQ(PackInParallel(c.input, Settings(threads, block, step)).stream, expected)
              << c.what << ", " << threads << " threads, blocks of " << block << ", steps of " << step;
        }
      }
    }
  }
}

TEST(ParallelPack, ReaderWithUnevenShortRefills) {
  const Bytes input = Joined({Text(70000), RandomBytes(30000, 41, 16)});
  const Bytes expected = PackInOneThread(input);
  HostFaults uneven;
  uneven.unevenInput = true;
  for (const unsigned threads : {2u, 6u}) {
    for (const std::size_t block : {256u, 300u, 65536u}) {
      const ParallelRun run = PackInParallel(input, Settings(threads, block, 100), BlockSize, uneven);
      ASSERT_EQ(run.result, parallel::PackResult::Complete);
      ASSERT_EQ(run.stream, expected) << threads << " threads, blocks of " << block;
      ASSERT_EQ(run.bytesIn, static_cast<std::int32_t>(input.size()));
    }
  }
}

TEST(ParallelPack, LanesWhoseThreadCannotStartRunOnTheCallingThread) {
  const Bytes input = Joined({Text(120000), RandomBytes(40000, 51), Blanks(20000)});
  const Bytes expected = PackInOneThread(input);
  for (const unsigned startable : {0u, 1u, 3u}) {
    for (const std::size_t block : {256u, 65536u}) {
      parallel::PackSettings settings = Settings(4, block, 512);
      settings.startableThreads = startable;
      ASSERT_EQ(PackInParallel(input, settings).stream, expected)
          << startable << " of 4 threads started, blocks of " << block;
    }
  }
}

// A stop asked for by the input or the output side, early or late, ends the
// pack with every worker gone (or the test would not end), and what reached
// the output by then is the start of the stream one thread writes.
TEST(ParallelPack, StopMidStreamLeavesTheStartOfTheStream) {
  const Bytes input = Joined({Text(150000), RandomBytes(100000, 61)});
  const Bytes expected = PackInOneThread(input);
  struct Case {
    const char* what;
    HostFaults faults;
  };
  const std::vector<Case> cases = {
      {"first refill", {0, MemoryChannels::NeverFails, false}}, {"refill 3", {3, MemoryChannels::NeverFails, false}},
      {"refill 20", {20, MemoryChannels::NeverFails, false}},   {"first flush", {MemoryChannels::NeverFails, 0, false}},
      {"flush 4", {MemoryChannels::NeverFails, 4, false}},      {"flush 8", {MemoryChannels::NeverFails, 8, false}},
  };
  ASSERT_GT(expected.size(), 9 * BlockSize);  // flush 8 comes before the host's last
  for (const Case& c : cases) {
    for (const unsigned startable : {0u, 8u}) {
      parallel::PackSettings settings = Settings(8, 256, 128);
      settings.startableThreads = startable;
      const ParallelRun run = PackInParallel(input, settings, 10240, c.faults);
      EXPECT_EQ(run.result, parallel::PackResult::Stopped) << c.what;
      ASSERT_LE(run.stream.size(), expected.size()) << c.what;
      EXPECT_TRUE(std::equal(run.stream.begin(), run.stream.end(), expected.begin())) << c.what;
    }
  }
}

// The size prefix is only written (and may size the buffers): a prefix that
// says less or more than the input delivers codes what one thread codes.
TEST(ParallelPack, SizePrefixOtherThanTheInputsLength) {
  const Bytes input = Joined({Text(150000), RandomBytes(50000, 81)});
  for (const std::int32_t size : {1, 1000, 5000000}) {
    auto engine = testing::FreshEngine();
    const Bytes expected = testing::PackWith(*engine, input, size).stream;
    for (const unsigned threads : {2u, 7u}) {
      const ParallelRun run =
          PackInParallel(input, Settings(threads, parallel::DefaultBlockBytes), BlockSize, {}, size);
      ASSERT_EQ(run.result, parallel::PackResult::Complete);
      ASSERT_EQ(run.stream, expected) << "size prefix " << size << ", " << threads << " threads";
    }
  }
}

void RecordProgress(void* context, std::uint64_t coded) {
  static_cast<std::vector<std::uint64_t>*>(context)->push_back(coded);
}

TEST(ParallelPack, ProgressRisesToTheInputLength) {
  const Bytes input = Joined({Text(200000), RandomBytes(100000, 71)});
  for (const std::size_t block : {4096u, 65536u}) {
    std::vector<std::uint64_t> reports;
    parallel::PackSettings settings = Settings(4, block);
    settings.progress = &RecordProgress;
    settings.progressContext = &reports;
    ASSERT_EQ(PackInParallel(input, settings).result, parallel::PackResult::Complete);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << "blocks of " << block;
    EXPECT_EQ(reports.back(), input.size()) << "blocks of " << block;
    // Reports come while the stream is coded, about one per block.
    EXPECT_GE(reports.size(), input.size() / block / 2) << "blocks of " << block;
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
  EXPECT_EQ(plan.laneOfTree[' '], plan.laneOfTree['t']);
  EXPECT_EQ(plan.laneOfTree['e'], plan.laneOfTree['a']);
  EXPECT_EQ(plan.laneOfTree['e'], plan.laneOfTree['o']);
  for (unsigned c = 0; c < TreeRootCount; ++c) EXPECT_LT(plan.laneOfTree[c], 2u);
  EXPECT_EQ(PlanLanes(counts, 0).lanes, 1u);
  EXPECT_EQ(PlanLanes(counts, 1000).lanes, 256u);
}

// One lane run over stream positions 4036.. as RunLane's caller may cut them.
struct LaneRun {
  std::unique_ptr<MatchFinder> finder = std::make_unique<MatchFinder>();
  std::vector<LaneMatch> matches;
};

// Bytes past the input's end that the window must never take: a store
// beyond the end shows in the window.
constexpr std::uint8_t PastTheEnd = 0xA5;

LaneRun RunLaneInPieces(const Bytes& input, const LanePlan& plan, unsigned lane, std::vector<std::int64_t> pieces) {
  const auto inputEnd = FirstInputPosition + static_cast<std::int64_t>(input.size());
  Bytes stream(static_cast<std::size_t>(inputEnd + RingSize), PastTheEnd);
  std::copy(input.begin(), input.end(), stream.begin() + FirstInputPosition);
  const InputView view{stream.data(), ~std::uint64_t{0}};
  LaneRun run;
  run.matches.assign(stream.size(), 0x5A5A);
  StartLane(*run.finder, plan, lane, view);
  std::int64_t done = FirstInputPosition;
  for (std::size_t n = 0; done < inputEnd; ++n) {
    const std::int64_t next = std::min(inputEnd, done + pieces[std::min(n, pieces.size() - 1)]);
    RunLane(*run.finder, plan, lane, view, done, next, inputEnd, MatchRing{run.matches.data(), ~std::uint64_t{0}});
    done = next;
  }
  return run;
}

void ExpectSameLane(const LaneRun& run, const LaneRun& expected, const std::string& what) {
  const MatchFinder& f = *run.finder;
  const MatchFinder& e = *expected.finder;
  EXPECT_EQ(run.matches, expected.matches) << what;
  EXPECT_EQ(f.Window, e.Window) << what;
  EXPECT_EQ(f.TreeLeft, e.TreeLeft) << what;
  EXPECT_EQ(f.TreeRight, e.TreeRight) << what;
  EXPECT_EQ(f.TreeParent, e.TreeParent) << what;
  EXPECT_EQ(std::tie(f.MatchLength, f.MatchOffset, f.HintPosition, f.HintNode),
            std::tie(e.MatchLength, e.MatchOffset, e.HintPosition, e.HintNode))
      << what;
}

// A lane takes its positions many at a time where its call gives it room
// and one by one elsewhere; either way it goes through the states of one
// position at a time: the same matches, and in the end the same window and
// trees.  The inputs end at every offset from the many-at-a-time grid, the
// calls cut it anywhere, and the lanes hold one tree, two, or all of them.
TEST(Lane, RunsInPiecesOfAnySizeAsOnePositionAtATime) {
  const Bytes text = Joined({Text(3000), Blanks(700), RandomBytes(2000, 91, 4), Text(4000), RandomBytes(3000, 92)});
  std::array<std::uint64_t, TreeRootCount> counts{};
  for (const std::uint8_t b : text) ++counts[b];
  struct Plan {
    const char* what;
    LanePlan plan;
    std::vector<unsigned> lanes;
  };
  // Lanes of `treesPerLane` consecutive first bytes each.
  const auto consecutive = [](unsigned treesPerLane) {
    LanePlan plan;
    plan.lanes = TreeRootCount / treesPerLane;
    for (unsigned c = 0; c < TreeRootCount; ++c) plan.laneOfTree[c] = static_cast<std::uint8_t>(c / treesPerLane);
    return plan;
  };
  const std::vector<Plan> plans = {
      {"all trees", PlanLanes(counts, 1), {0}},
      {"15 lanes by frequency", PlanLanes(counts, 15), {1, 14}},
      {"one tree a lane", consecutive(1), {' ', 'e', 0xA5}},
      {"two trees a lane", consecutive(2), {' ' / 2, 't' / 2}},
      {"three trees a lane", consecutive(3), {' ' / 3}},
  };
  const std::vector<std::vector<std::int64_t>> cuts = {{1 << 30}, {63}, {64}, {65}, {5, 64}, {1000, 4096}, {3, 59, 61}};
  std::vector<std::size_t> sizes = {119, 120, 200, 4096, 4097, 8190};
  for (std::size_t n = 12000; n < 12000 + 64; ++n) sizes.push_back(n);
  for (const Plan& p : plans) {
    for (const unsigned lane : p.lanes) {
      for (const std::size_t size : sizes) {
        const Bytes input(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
        const LaneRun expected = RunLaneInPieces(input, p.plan, lane, {1});
        // Every end offset for a lane run in one call; the other cuts on a few sizes.
        const std::size_t cutCount = size >= 12000 && size % 16 != 0 ? 1 : cuts.size();
        for (std::size_t c = 0; c < cutCount; ++c) {
          ExpectSameLane(RunLaneInPieces(input, p.plan, lane, cuts[c]), expected,
                         std::string(p.what) + ", lane " + std::to_string(lane) + ", " + std::to_string(size) +
                             " bytes, cut " + std::to_string(c));
          if (HasFailure()) return;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qv::engine
