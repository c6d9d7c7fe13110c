// SIGINT, SIGTERM and SIGHUP in the middle of a job: the job's temporary
// file goes, every older file stays byte for byte, and the process ends by
// that very signal (a shell shows 130 for Ctrl-C).
//
// Mid-run is reached without timing where the job shows progress: its
// console is the smallest pipe and is never read, so after a few KB of
// progress text the job blocks in a console write while its staged output
// is open.  The converters' repack shows no progress; there the job runs
// over 9 MB of text and is signalled as soon as its second temporary file
// appears, seconds before the repack can end.
#include <gtest/gtest.h>
#include <signal.h>

#include <tuple>

#include "tests/resilience/jobs.h"
#include "tests/support/child_process.h"
#include "tests/support/run_program.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

enum class Moment {
  Writing,    // the job's (first) staged output is being written
  Repacking,  // a converter's new archive is being written; the unpacked file is in place
};

struct Case {
  Job job;
  Moment moment;
};

std::string CaseName(const Case& c) { return JobName(c.job) + (c.moment == Moment::Writing ? "Writing" : "Repacking"); }
void PrintTo(const Case& c, std::ostream* out) { *out << CaseName(c); }

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return std::to_string(signal);
}

class TerminationSignal : public ::testing::TestWithParam<std::tuple<Case, int>> {};

TEST_P(TerminationSignal, RemovesTheTemporaryFileAndEndsBySignal) {
  const Case c = std::get<0>(GetParam());
  const int signal = std::get<1>(GetParam());
  const std::string& data = c.moment == Moment::Writing ? MediumText() : LargeText();
  ScratchDir dir;
  LayOut(c.job, dir.Path(), data);
  std::map<std::string, std::string> expected = FilesIn(dir.Path());
  if (c.moment == Moment::Repacking) expected["DATA.TXT"] = data;

  LaunchOptions options;
  options.smallPipe = c.moment == Moment::Writing;
  ChildProcess run(ProgramOf(c.job), ArgumentsOf(c.job), dir.Path(), options);
  const fs::path unpacked = dir / "DATA.TXT";
  const bool caught = run.WaitUntil(
      [&] {
        if (c.moment == Moment::Repacking && fs::file_size(unpacked) != data.size()) return false;
        return HoldsTemporary(dir.Path());
      },
      c.moment == Moment::Repacking);
  ASSERT_TRUE(caught) << "the job ended before it could be signalled: " << Describe(*run.Poll());
  run.Signal(signal);
  run.CloseConsole();
  const Ending ending = run.Wait();

  EXPECT_TRUE(ending.Signalled(signal)) << Describe(ending);
  EXPECT_FALSE(HoldsTemporary(dir.Path()));
  EXPECT_EQ(Fingerprints(FilesIn(dir.Path())), Fingerprints(expected));
}

constexpr Case kCases[] = {
    {Job::Compress, Moment::Writing}, {Job::Extract, Moment::Writing},  {Job::Rev206, Moment::Writing},
    {Job::Rev204B, Moment::Writing},  {Job::Rev206, Moment::Repacking}, {Job::Rev204B, Moment::Repacking},
};

INSTANTIATE_TEST_SUITE_P(AllJobs, TerminationSignal,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const auto& test) {
                           return CaseName(std::get<0>(test.param)) + "_" + SignalName(std::get<1>(test.param));
                         });

// A signal that was ignored when the job started (nohup, a background job
// of a script) stays ignored: the job, blocked on its console mid-run, gets
// it and runs on to its end once the console is read.
TEST(IgnoredTerminationSignal, JobRunsToItsEnd) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(SignalName(signal));
    ScratchDir dir;
    LayOut(Job::Compress, dir.Path(), MediumText());
    LaunchOptions options;
    options.smallPipe = true;
    options.ignoredSignals = {signal};
    ChildProcess run(ProgramOf(Job::Compress), ArgumentsOf(Job::Compress), dir.Path(), options);
    ASSERT_TRUE(run.WaitUntil([&] { return HoldsTemporary(dir.Path()); }, false));
    run.Signal(signal);
    const Ending ending = run.Wait();
    EXPECT_TRUE(ending.Exited(0)) << Describe(ending);
    EXPECT_TRUE(ReadFile(dir / "DATA.QVP") == CompleteOutputs(Job::Compress, MediumText()).at("DATA.QVP"));
    EXPECT_FALSE(HoldsTemporary(dir.Path()));
  }
}

// qv stages its outputs the same way and makes the same process set-up:
// its compress of 9 MB is signalled as soon as its temporary file appears.
TEST(QvTerminationSignal, RemovesTheTemporaryFileAndEndsBySignal) {
  const fs::path qv = fs::path(QV_BINARY_DIR) / "qv" / "qv";
  if (!fs::exists(qv)) GTEST_SKIP() << "qv is not built";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(SignalName(signal));
    ScratchDir dir;
    LayOut(Job::Compress, dir.Path(), LargeText());
    const std::map<std::string, std::string> expected = FilesIn(dir.Path());
    ChildProcess run(qv, {"-f", "-z", "DATA.TXT"}, dir.Path());
    ASSERT_TRUE(run.WaitUntil([&] { return HoldsTemporary(dir.Path()); }, true))
        << "qv ended before it could be signalled: " << Describe(*run.Poll());
    run.Signal(signal);
    const Ending ending = run.Wait();
    EXPECT_TRUE(ending.Signalled(signal)) << Describe(ending);
    EXPECT_FALSE(HoldsTemporary(dir.Path()));
    EXPECT_EQ(Fingerprints(FilesIn(dir.Path())), Fingerprints(expected));
  }
}

}  // namespace
}  // namespace qv::test
