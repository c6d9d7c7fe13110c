// A console that goes away never stops a job nor changes what it makes.
//
// Each job runs over some 1.2 MB of text, which shows far more progress
// text than the smallest pipe holds, so when the reader goes after its
// first byte the job is certain to write into a pipe without reader later
// on.  In every case the job ends by itself with its own exit code and
// leaves exactly the files of an undisturbed run, and no temporary file.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/resilience/jobs.h"
#include "tests/support/child_process.h"
#include "tests/support/run_program.h"

namespace qv::test {
namespace {

// The last: no standard output at all (descriptor 1 closed).
enum class Reader { GoneBeforeStart, GoneAfterFirstByte, FullDevice, NoDescriptor };

std::string ReaderName(Reader reader) {
  switch (reader) {
    case Reader::GoneBeforeStart:
      return "GoneBeforeStart";
    case Reader::GoneAfterFirstByte:
      return "GoneAfterFirstByte";
    case Reader::FullDevice:
      return "FullDevice";
    case Reader::NoDescriptor:
      return "NoDescriptor";
  }
  return "?";
}

void PrintTo(Reader reader, std::ostream* out) { *out << ReaderName(reader); }

class ClosedConsole : public ::testing::TestWithParam<std::tuple<Job, Reader>> {};

TEST_P(ClosedConsole, JobCompletesWithItsOwnResult) {
  const auto [job, reader] = GetParam();
  const std::map<std::string, std::string> complete = CompleteOutputs(job, MediumText());
  ScratchDir dir;
  LayOut(job, dir.Path(), MediumText());
  std::map<std::string, std::string> expected = FilesIn(dir.Path());
  for (const auto& [name, bytes] : complete) expected[name] = bytes;

  LaunchOptions options;
  options.smallPipe = true;
  if (reader == Reader::GoneBeforeStart) options.console = ConsoleKind::ReaderGone;
  if (reader == Reader::FullDevice) options.console = ConsoleKind::FullDevice;
  if (reader == Reader::NoDescriptor) options.console = ConsoleKind::Closed;
  ChildProcess run(ProgramOf(job), ArgumentsOf(job), dir.Path(), options);
  if (reader == Reader::GoneAfterFirstByte) {
    ASSERT_EQ(run.Read(1).size(), 1u);
    run.CloseConsole();
  }
  const Ending ending = run.Wait();

  EXPECT_TRUE(ending.Exited(0)) << Describe(ending);
  EXPECT_EQ(Fingerprints(FilesIn(dir.Path())), Fingerprints(expected));
  EXPECT_FALSE(HoldsTemporary(dir.Path()));
}

INSTANTIATE_TEST_SUITE_P(AllJobs, ClosedConsole,
                         ::testing::Combine(::testing::ValuesIn(kAllJobs),
                                            ::testing::Values(Reader::GoneBeforeStart, Reader::GoneAfterFirstByte,
                                                              Reader::FullDevice, Reader::NoDescriptor)),
                         [](const auto& test) {
                           return JobName(std::get<0>(test.param)) + "_" + ReaderName(std::get<1>(test.param));
                         });

// The same through a shell pipeline into `head -c 1`: the job's own exit
// code comes through (the shell sees no 141 for SIGPIPE).
TEST(ClosedConsoleInAPipeline, HeadTakesOneByte) {
  ScratchDir dir;
  LayOut(Job::Compress, dir.Path(), MediumText());
  const ProgramResult run = RunProgram(
      "/bin/bash",
      {"-c", "\"$0\" -c DATA.TXT | head -c 1 >/dev/null; exit \"${PIPESTATUS[0]}\"", BuiltProgram("QVPack").string()},
      dir.Path());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(ReadFile(dir / "DATA.QVP") == CompleteOutputs(Job::Compress, MediumText()).at("DATA.QVP"));
  EXPECT_FALSE(HoldsTemporary(dir.Path()));
}

// A refused run keeps its own exit code too.
TEST(ClosedConsoleRefusedRun, StillEndsWithOne) {
  ScratchDir dir;
  LaunchOptions options;
  options.console = ConsoleKind::ReaderGone;
  ChildProcess run(BuiltProgram("QVPack"), {"-e", "MISSING.QVP"}, dir.Path(), options);
  const Ending ending = run.Wait();
  EXPECT_TRUE(ending.Exited(1)) << Describe(ending);
  EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

}  // namespace
}  // namespace qv::test
