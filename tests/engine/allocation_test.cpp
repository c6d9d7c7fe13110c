// Nothing is allocated while a stream is coded: the programs' road (file
// channels, the console report sink over a descriptor) and a silent sink,
// in both engine revisions, for a pack and an unpack of a corpus file.
//
// This program links the counting operator new and delete of the test
// support; only calls made while a driver runs are counted.  Everything a run
// needs (engine, channels, files, console) is made before and checked after.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/drivers.h"
#include "engine/engine.h"
#include "host/console_sink.h"
#include "host/file_channels.h"
#include "platform/console.h"
#include "platform/files.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/run_program.h"

namespace qv::engine {
namespace {

using test::AllocationsDuring;

enum class SinkKind { ProgramConsole, Silent };

struct Case {
  SinkKind sink;
  const char* corpusFile;
};

platform::File OpenRead(const std::filesystem::path& path) {
  return platform::File::Adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

platform::File OpenWrite(const std::filesystem::path& path) {
  return platform::File::Adopt(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

// Packs `source` into `packed`, then unpacks that into `restored`, each
// through file channels and a fresh engine; returns the allocations of the
// two driver calls and the console text the runs wrote (empty when silent).
template <Revision R>
void CodeThroughFiles(const Case& c, const test::ScratchDir& dir, long& packAllocations, long& unpackAllocations,
                      std::string& shown) {
  const std::filesystem::path source = std::filesystem::path(QV_TEST_DATA_DIR) / "corpus" / c.corpusFile;
  platform::File screen = OpenWrite(dir / "screen.txt");
  ASSERT_TRUE(screen.IsOpen());
  platform::Console console(platform::File::Borrow(screen.Handle()), false);
  const ReportSink sink = c.sink == SinkKind::ProgramConsole ? host::ConsoleSink(console) : SilentSink;

  const auto engine = std::make_unique<Engine>();
  {
    auto channels = std::make_unique<host::FileChannels>(engine->channels, host::ConsoleSink(console));
    platform::File input = OpenRead(source);
    platform::File output = OpenWrite(dir / "packed.bin");
    channels->OpenInputChannel(input, "SOURCE");
    channels->OpenOutputChannel(output, "PACKED");
    ASSERT_FALSE(channels->Failed());
    platform::EntryInfo info;
    ASSERT_TRUE(platform::Inspect(input, info).ok());
    const auto size = static_cast<std::int32_t>(info.size);
    PackOutcome outcome{};
    packAllocations = AllocationsDuring([&] { outcome = PackStream<R>(*engine, sink, "SOURCE", size); });
    ASSERT_EQ(outcome, PackOutcome::Complete);
    if (engine->channels.output.index > 0) channels->FlushOutput();
    ASSERT_FALSE(channels->Failed());
  }
  {
    const auto fresh = std::make_unique<Engine>();
    auto channels = std::make_unique<host::FileChannels>(fresh->channels, host::ConsoleSink(console));
    platform::File input = OpenRead(dir / "packed.bin");
    platform::File output = OpenWrite(dir / "restored.bin");
    channels->OpenInputChannel(input, "PACKED");
    channels->OpenOutputChannel(output, "RESTORED");
    ASSERT_FALSE(channels->Failed());
    UnpackOutcome outcome{};
    unpackAllocations = AllocationsDuring([&] { outcome = UnpackStream<R>(*fresh, sink, "SOURCE"); });
    ASSERT_EQ(outcome, UnpackOutcome::Complete);
    if (fresh->channels.output.index > 0) channels->FlushOutput();
    ASSERT_FALSE(channels->Failed());
  }
  console.Flush();
  EXPECT_EQ(test::ReadFile(dir / "restored.bin"), test::ReadFile(source));
  shown = test::ReadFile(dir / "screen.txt");
}

class NoAllocationWhileCoding : public ::testing::TestWithParam<Case> {};

TEST_P(NoAllocationWhileCoding, CurrentRevision) {
  test::ScratchDir dir;
  long packs = -1;
  long unpacks = -1;
  std::string shown;
  CodeThroughFiles<Revision::Current>(GetParam(), dir, packs, unpacks, shown);
  EXPECT_EQ(packs, 0);
  EXPECT_EQ(unpacks, 0);
  if (GetParam().sink == SinkKind::ProgramConsole) {
    // The console really showed the runs: both headings and the last line.
    EXPECT_EQ(shown.rfind("Compressing SOURCE...\n\r", 0), 0u) << shown.substr(0, 80);
    EXPECT_NE(shown.find("\nUncompressing SOURCE...\n\r"), std::string::npos);
    EXPECT_TRUE(shown.ends_with("\n\rUncompressed: 100.00%\n")) << shown.substr(shown.size() - 80);
  } else {
    EXPECT_EQ(shown, "");
  }
}

TEST_P(NoAllocationWhileCoding, EarlierRevision) {
  test::ScratchDir dir;
  long packs = -1;
  long unpacks = -1;
  std::string shown;
  CodeThroughFiles<Revision::Earlier>(GetParam(), dir, packs, unpacks, shown);
  EXPECT_EQ(packs, 0);
  EXPECT_EQ(unpacks, 0);
  if (GetParam().sink == SinkKind::ProgramConsole) {
    EXPECT_EQ(shown.rfind("Compressing...\n\r", 0), 0u) << shown.substr(0, 80);
    EXPECT_NE(shown.find("\nUncompressed: 100%\nUncompressed File Size: "), std::string::npos);
  } else {
    EXPECT_EQ(shown, "");
  }
}

// The counter itself works: a std::string too long for its inline room is
// counted, so a zero above is not a counter that never counts.
TEST(AllocationCounter, CountsAHeapString) {
  std::size_t size = 0;
  EXPECT_EQ(AllocationsDuring([&] { size = std::string(200, 'x').size(); }), 1);
  EXPECT_EQ(size, 200u);
}

INSTANTIATE_TEST_SUITE_P(CorpusFiles, NoAllocationWhileCoding,
                         ::testing::Values(Case{SinkKind::ProgramConsole, "alice29.txt"},
                                           Case{SinkKind::Silent, "alice29.txt"},
                                           Case{SinkKind::ProgramConsole, "fireworks.jpeg"}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           std::string name = param.param.sink == SinkKind::ProgramConsole ? "Console_" : "Silent_";
                           for (const char* p = param.param.corpusFile; *p != '\0'; ++p) {
                             name += (*p == '.') ? '_' : *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace qv::engine
