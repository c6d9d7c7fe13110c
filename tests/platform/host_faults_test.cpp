// The host-call seam: an armed fault makes exactly the planned calls fail
// with the planned error, the platform services report it as their own
// failure with that error, transient errors (EINTR, short transfers) are
// ridden out by the block loops, and an unarmed or reset table changes
// nothing.
#include "platform/host_faults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/dos_names.h"
#include "platform/files.h"
#include "tests/support/run_program.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Gives each test a scratch folder as current directory with a 100-byte DATA.BIN in it. The fault
// table is reached through free functions and so is shared by the tests, which is why TearDown
// resets it even when a test stops early.
class HostFaults : public ::testing::Test {
 protected:
  // The members are built before SetUp runs, so the relative name already lands in the scratch
  // folder.
  void SetUp() override { WriteFile("DATA.BIN", std::string(100, 'd')); }
  void TearDown() override { host_faults::Reset(); }

  // Writes "abc" `times` times into a staged STAGED.BIN; the error of each
  // write (0 for none), in order.
  static std::vector<int> WriteTimes(int times) {
    // Never committed, so STAGED.BIN does not appear and the function can be called repeatedly.
    StagedOutput staged;
    EXPECT_TRUE(staged.Begin("STAGED.BIN").ok());
    std::vector<int> results;
    // A failed write does not stop the loop; the calls after it show whether the fault has ended.
    for (int i = 0; i < times; ++i) results.push_back(WriteAll(staged.Output(), "abc", 3).error());
    return results;
  }

  ScratchDir dir_;
  test::InDirectory inside_{dir_.Path()};
};

TEST_F(HostFaults, UnarmedCallsWorkAndAreNotCounted) {
  File file;
  ASSERT_TRUE(OpenForReading("DATA.BIN", file).ok());
  char buffer[200];
  std::size_t got = 0;
  ASSERT_TRUE(Read(file, buffer, sizeof buffer, got).ok());
  // The buffer has room for 200 bytes, so 100 is the end of the file and not a full buffer.
  EXPECT_EQ(got, 100u);
  // A read did take place, but calls are counted only while a fault is armed or the table is being
  // watched.
  EXPECT_EQ(host_faults::Calls(HostCall::Read), 0);
}

TEST_F(HostFaults, OnlyTheNthCallOfTheArmedKindFails) {
  // The fields are the kind of call, the number of the first call to fail and its error. Without a
  // fourth field one call fails.
  const ScopedHostFaults armed(HostFault{HostCall::Write, 2, ENOSPC});
  const std::vector<int> results = WriteTimes(4);
  EXPECT_EQ(results, (std::vector<int>{0, ENOSPC, 0, 0}));
  // Each three-byte block takes one write call, and the failed call counts too: four calls, one of
  // them injected.
  EXPECT_EQ(host_faults::Calls(HostCall::Write), 4);
  EXPECT_EQ(host_faults::Injected(HostCall::Write), 1);
}

TEST_F(HostFaults, ARunOfFailuresAndAnOpenEndedOne) {
  {
    // The fourth field is the length of the run: starting at call 2 with length 2, calls 2 and 3
    // fail and call 4 works again.
    const ScopedHostFaults armed(HostFault{HostCall::Write, 2, EIO, 2});
    EXPECT_EQ(WriteTimes(5), (std::vector<int>{0, EIO, EIO, 0, 0}));
  }
  {
    // A length of 0 means no end: each call from the third on fails until the table is reset.
    const ScopedHostFaults armed(HostFault{HostCall::Write, 3, EIO, 0});
    EXPECT_EQ(WriteTimes(5), (std::vector<int>{0, 0, EIO, EIO, EIO}));
  }
}

TEST_F(HostFaults, TheFailingCallSetsTheArmedError) {
  const ScopedHostFaults armed(HostFault{HostCall::Open, 1, EACCES});
  File file;
  EXPECT_EQ(OpenForReading("DATA.BIN", file).error(), EACCES);
  // A failed open must leave the File closed, so that a caller cannot go on with a stale handle.
  EXPECT_FALSE(file.IsOpen());
  // The DOS layer passes the host's error on.
  host_faults::Arm(HostFault{HostCall::Open, 2, ENOENT});
  EXPECT_EQ(OpenDosName("DATA.BIN", file).error(), ENOENT);
  // The fault covers a single call, so the same name opens at the next attempt.
  EXPECT_TRUE(OpenDosName("DATA.BIN", file).ok());
}

// Each kind of call reaches the service that makes it: armed from the
// call that service makes on (after the calls of the open before it), the
// service reports a failure.
struct ServiceCase {
  const char* name;
  HostCall call;
  // Counted from 1, over calls of this kind alone; calls of other kinds do not move it.
  int nth;
  // True if the service reports the expected failure. It runs twice, with and without the fault,
  // so it has to prepare what it needs on each run.
  std::function<bool()> serviceFails;
};
// GoogleTest finds this function by the parameter's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.name; }

// Each service returns the injected EIO as its own status.
bool OpenFails() {
  File file;
  return OpenForReading("DATA.BIN", file).Is(EIO);
}
// A failed open returns false, so trouble in the preparation is not mistaken for the failure under
// test.
bool ReadFails() {
  File file;
  if (!OpenForReading("DATA.BIN", file).ok()) return false;
  char buffer[10];
  std::size_t got = 0;
  return Read(file, buffer, sizeof buffer, got).Is(EIO);
}
bool RewindFails() {
  File file;
  return OpenForReading("DATA.BIN", file).ok() && Rewind(file).Is(EIO);
}
// Besides the error, the entry must read as Missing, so a caller that ignores the status finds no
// half-filled result.
bool InspectFails() {
  File file;
  EntryInfo info;
  return OpenForReading("DATA.BIN", file).ok() && Inspect(file, info).Is(EIO) && info.kind == EntryKind::Missing;
}
bool BeginFails() {
  StagedOutput staged;
  return staged.Begin("NEW.BIN").Is(EIO);
}
// Begin has to succeed first, so the EIO can only come from the commit. The staged file is empty,
// which is enough to reach the sync and the rename.
bool CommitFails(Existing existing) {
  StagedOutput staged;
  return staged.Begin("NEW.BIN").ok() && staged.Commit(existing).Is(EIO);
}
bool ReplacingCommitFails() { return CommitFails(Existing::Replace); }
bool KeepingCommitFails() { return CommitFails(Existing::Keep); }
bool AttributesFail() {
  File file;
  return OpenForReading("DATA.BIN", file).ok() && ApplyAttributes(file, AttrReadOnly).Is(EIO);
}
bool TimeFails() {
  File file;
  return OpenForReading("DATA.BIN", file).ok() && ApplyModificationTime(file, 1700000000).Is(EIO);
}
// Asks by name without opening the file, which is why its case arms Stat and not FileStat.
bool AttributeReadFails() {
  std::uint16_t word = 0;
  return DosAttributeWord("DATA.BIN", word).Is(EIO);
}
// Serves two cases, one where starting the listing fails and one where reading its entries fails;
// both must be reported, not returned as an empty or shortened list.
bool ListingFails() {
  std::vector<std::string> names;
  return ListDirectory(".", names).Is(EIO);
}
bool MakingDirectoriesFails() { return MakeDirectories("made/below").Is(EIO); }
// Creates the file anew on each run, as the run without a fault really removes it.
bool RemovalFails() {
  WriteFile("GONE.BIN", "x");
  return RemoveFile("GONE.BIN").Is(EIO);
}
// The result has no error number, just no name. The lower-case spelling does not exist, so the
// lookup depends on listing the folder, and that is where the fault strikes.
bool CaseLookupFails() { return !ResolveExisting("data.bin").has_value(); }

class EachService : public HostFaults, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(EachService, ReportsTheFailureOfItsCall) {
  const ServiceCase& c = GetParam();
  // The open-ended fault also fails any repeated attempt, so a service cannot hide the error by
  // trying again.
  host_faults::Arm(HostFault{c.call, c.nth, EIO, 0});
  EXPECT_TRUE(c.serviceFails());
  // Shows that the armed call was really reached; otherwise a failure with another cause could
  // pass for the injected one.
  EXPECT_GE(host_faults::Injected(c.call), 1);
  host_faults::Reset();
  // The same action must now work, which ties the failure above to the fault.
  EXPECT_FALSE(c.serviceFails()) << "fails without a fault";
}

// FileStat starts at 2 because opening the file already makes one such call; with 1 the open would
// fail and InspectFails would return false. Rename and SetMode are listed twice, since different
// services make them. The names become part of the test names, so they must be unique and contain
// no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Services, EachService,
                         ::testing::Values(ServiceCase{"Open", HostCall::Open, 1, OpenFails},
                                           ServiceCase{"Read", HostCall::Read, 1, ReadFails},
                                           ServiceCase{"Seek", HostCall::Seek, 1, RewindFails},
                                           ServiceCase{"FileStat", HostCall::FileStat, 2, InspectFails},
                                           ServiceCase{"Stat", HostCall::Stat, 1, AttributeReadFails},
                                           ServiceCase{"ListDirectory", HostCall::ListDirectory, 1, ListingFails},
                                           ServiceCase{"ReadDirectory", HostCall::ReadDirectory, 1, ListingFails},
                                           ServiceCase{"CaseLookup", HostCall::ListDirectory, 1, CaseLookupFails},
                                           ServiceCase{"MakeDirectory", HostCall::MakeDirectory, 1,
                                                       MakingDirectoriesFails},
                                           ServiceCase{"Unlink", HostCall::Unlink, 1, RemovalFails},
                                           ServiceCase{"CreateTemporary", HostCall::CreateTemporary, 1, BeginFails},
                                           ServiceCase{"SetModeOnCreate", HostCall::SetMode, 1, BeginFails},
                                           ServiceCase{"Sync", HostCall::Sync, 1, ReplacingCommitFails},
                                           ServiceCase{"Rename", HostCall::Rename, 1, ReplacingCommitFails},
                                           ServiceCase{"RenameNoReplace", HostCall::Rename, 1, KeepingCommitFails},
                                           ServiceCase{"SetModeOnApply", HostCall::SetMode, 1, AttributesFail},
                                           ServiceCase{"SetTimes", HostCall::SetTimes, 1, TimeFails}),
                         [](const ::testing::TestParamInfo<ServiceCase>& param) { return param.param.name; });

TEST_F(HostFaults, AFailedCommitLeavesNeitherTargetNorTemporaryFile) {
  const ScopedHostFaults armed(HostFault{HostCall::Rename, 1, EXDEV});
  StagedOutput staged;
  ASSERT_TRUE(staged.Begin("NEW.BIN").ok());
  EXPECT_EQ(staged.Commit(Existing::Replace).error(), EXDEV);
  // The staged output is still in scope, so the failed commit itself has removed the temporary
  // file.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);  // DATA.BIN alone
}

TEST_F(HostFaults, InterruptedAndShortTransfersAreCompleted) {
  struct Transient {
    HostCall call;
    int error;
  };
  for (const Transient t : {Transient{HostCall::Read, EINTR}, Transient{HostCall::Read, ShortTransfer},
                            Transient{HostCall::Write, EINTR}, Transient{HostCall::Write, ShortTransfer}}) {
    SCOPED_TRACE(static_cast<int>(t.call));
    SCOPED_TRACE(t.error);
    // The first three calls of the kind are disturbed and later ones work, so the loops must carry
    // on through several disturbances in a row. In each round either the read or the write is hit,
    // and the other runs normally.
    const ScopedHostFaults armed(HostFault{t.call, 1, t.error, 3});
    File file;
    ASSERT_TRUE(OpenForReading("DATA.BIN", file).ok());
    char buffer[100];
    std::size_t got = 0;
    ASSERT_TRUE(Read(file, buffer, sizeof buffer, got).ok());
    EXPECT_EQ(got, 100u);
    StagedOutput staged;
    ASSERT_TRUE(staged.Begin("COPY.BIN").ok());
    EXPECT_TRUE(WriteAll(staged.Output(), buffer, sizeof buffer).ok());
    ASSERT_TRUE(staged.Commit(Existing::Replace).ok());
    // Comparing the content shows that a short transfer continues at the right place, with no
    // bytes lost or repeated.
    EXPECT_EQ(ReadFile("COPY.BIN"), std::string(100, 'd'));
    // All three disturbances must have been used up, otherwise the round would have proved less
    // than it claims.
    EXPECT_EQ(host_faults::Injected(t.call), 3);
  }
}

// A staged output hands its finished stretches to the device while it is
// written (Linux), a small one and a file that is not staged never do, and
// a hint that fails changes nothing: the flush before the rename writes it all.
TEST_F(HostFaults, WritebackHintsAreForLargeStagedOutputsAndTheirFailureIsNoError) {
#ifndef __linux__
  GTEST_SKIP() << "only the Linux backend starts the writeback of a staged output early";
#endif
  // Pieces of 64 KiB: 64 of them make the 4 MiB of the large cases, and one makes the small case.
  const std::string piece(64 * 1024, 'w');
  const auto writeStaged = [&](const char* name, int pieces) {
    StagedOutput staged;
    EXPECT_TRUE(staged.Begin(name).ok());
    for (int i = 0; i < pieces; ++i) EXPECT_TRUE(WriteAll(staged.Output(), piece.data(), piece.size()).ok());
    EXPECT_TRUE(staged.Commit(Existing::Replace).ok());
  };
  struct Case {
    const char* what;
    std::function<void()> write;
    bool hints;
  };
  const Case cases[] = {
      {"a staged output of 4 MiB", [&] { writeStaged("LARGE.BIN", 64); }, true},
      {"a staged output of 64 KiB", [&] { writeStaged("SMALL.BIN", 1); }, false},
      {"a file that is not staged",
       [&] {
         StagedOutput staged;  // its file's handle, lent to a File that is not staged
         ASSERT_TRUE(staged.Begin("PLAIN.BIN").ok());
         // Borrowed from the staged output, which is declared first and so outlives it. The amount
         // is again 4 MiB, so the missing hints are due to the File not being staged and not to
         // its size.
         File plain = File::Borrow(staged.Output().Handle());
         for (int i = 0; i < 64; ++i) EXPECT_TRUE(WriteAll(plain, piece.data(), piece.size()).ok());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Counts calls without failing any; the reset at the end of the round keeps one case's count
    // out of the next.
    host_faults::Watch();
    c.write();
    // Compares whether there were hints, not how many, so the size of a stretch can change without
    // breaking the test.
    EXPECT_EQ(host_faults::Calls(HostCall::Writeback) > 0, c.hints);
    host_faults::Reset();
  }
  {
    const ScopedHostFaults armed(HostFault{HostCall::Writeback, 1, EIO, 0});
    // Expects success for each write and for the commit while each hint fails.
    writeStaged("FAILED.BIN", 64);
    EXPECT_GT(host_faults::Injected(HostCall::Writeback), 0);
  }
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += piece;
  EXPECT_EQ(ReadFile("LARGE.BIN"), expected);
  EXPECT_EQ(ReadFile("FAILED.BIN"), expected);
}

TEST_F(HostFaults, WatchCountsWithoutFailingAndResetStopsCounting) {
  host_faults::Watch();
  EXPECT_EQ(WriteTimes(3), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(host_faults::Calls(HostCall::Write), 3);
  // One staged output is one temporary file, however many blocks are written to it.
  EXPECT_EQ(host_faults::Calls(HostCall::CreateTemporary), 1);
  EXPECT_EQ(host_faults::Injected(HostCall::Write), 0);
  host_faults::Reset();
  WriteTimes(1);
  // A write has just been made, so 0 shows both that the old count of 3 was cleared and that
  // counting has stopped.
  EXPECT_EQ(host_faults::Calls(HostCall::Write), 0);
}

}  // namespace
}  // namespace qv::platform
