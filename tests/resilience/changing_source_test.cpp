// A source that is cut short while it is being packed is refused: the
// archive would not hold the file that was named.  The run reports a read
// error on the source, writes no archive, keeps the older one and leaves no
// temporary file, in QVPack and in both converters' repack (whose source is
// the unpacked file they have just written).
//
// QVPack is caught mid-run without timing: its console is the smallest pipe,
// unread, so it blocks after some 270 KB of its 1.2 MB source, and the file
// is cut to half before the console is read again.  A converter's repack
// shows no progress, so it is stopped (SIGSTOP) as soon as its new
// archive's temporary file appears, seconds before the repack of 9 MB can
// end, and resumed once its source is cut.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/resilience/jobs.h"
#include "tests/support/child_process.h"
#include "tests/support/run_program.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

const std::string kReadError = "Error Reading Input File: \"DATA.TXT\" \n";

TEST(ShrinkingSource, CompressRefusesTheArchive) {
  const std::string& data = MediumText();
  ScratchDir dir;
  LayOut(Job::Compress, dir.Path(), data);
  std::map<std::string, std::string> expected = FilesIn(dir.Path());
  expected["DATA.TXT"] = data.substr(0, data.size() / 2);

  LaunchOptions options;
  options.smallPipe = true;
  ChildProcess run(ProgramOf(Job::Compress), ArgumentsOf(Job::Compress), dir.Path(), options);
  ASSERT_TRUE(run.WaitUntil([&] { return HoldsTemporary(dir.Path()); }, false));
  fs::resize_file(dir / "DATA.TXT", data.size() / 2);
  const Ending ending = run.Wait();

  EXPECT_TRUE(ending.Exited(1)) << Describe(ending);
  EXPECT_NE(run.Drained().find(kReadError), std::string::npos);
  EXPECT_FALSE(HoldsTemporary(dir.Path()));
  EXPECT_EQ(Fingerprints(FilesIn(dir.Path())), Fingerprints(expected));
}

class ShrinkingUnpackedFile : public ::testing::TestWithParam<Job> {};

TEST_P(ShrinkingUnpackedFile, RepackRefusesTheArchive) {
  const Job job = GetParam();
  const std::string& data = LargeText();
  ScratchDir dir;
  LayOut(job, dir.Path(), data);
  std::map<std::string, std::string> expected = FilesIn(dir.Path());
  expected["DATA.TXT"] = data.substr(0, data.size() / 2);

  ChildProcess run(ProgramOf(job), ArgumentsOf(job), dir.Path());
  const fs::path unpacked = dir / "DATA.TXT";
  const bool caught =
      run.WaitUntil([&] { return fs::file_size(unpacked) == data.size() && HoldsTemporary(dir.Path()); }, true);
  ASSERT_TRUE(caught) << "the repack ended before it could be stopped: " << Describe(*run.Poll());
  run.Signal(SIGSTOP);
  fs::resize_file(unpacked, data.size() / 2);
  run.Signal(SIGCONT);
  const Ending ending = run.Wait();

  EXPECT_TRUE(ending.Exited(1)) << Describe(ending);
  EXPECT_NE(run.Drained().find(kReadError), std::string::npos) << run.Drained().substr(run.Drained().size() - 300);
  EXPECT_FALSE(HoldsTemporary(dir.Path()));
  EXPECT_EQ(Fingerprints(FilesIn(dir.Path())), Fingerprints(expected));
}

INSTANTIATE_TEST_SUITE_P(BothConverters, ShrinkingUnpackedFile, ::testing::ValuesIn(kConversions),
                         [](const auto& test) { return JobName(test.param); });

}  // namespace
}  // namespace qv::test
