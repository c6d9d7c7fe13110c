// The host-call seam: an armed fault makes exactly the planned calls fail
// with the planned error, the platform services report it as their own
// failure, transient errors (EINTR, short transfers) are ridden out by the
// block loops, and an unarmed or reset table changes nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/files.h"
#include "platform/host_calls.h"
#include "tests/support/run_program.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

class HostFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.Path());
    WriteFile("DATA.BIN", std::string(100, 'd'));
  }
  void TearDown() override {
    host_faults::Reset();
    fs::current_path(previous_);
  }

  // Writes "abc" `times` times into a staged STAGED.BIN; the results of each
  // write, in order.
  static std::vector<long> WriteTimes(int times) {
    StagedOutput staged;
    EXPECT_EQ(staged.Begin("STAGED.BIN"), IoStatus::Ok);
    std::vector<long> results;
    for (int i = 0; i < times; ++i) results.push_back(WriteBlock(staged.Output(), "abc", 3));
    return results;
  }

  ScratchDir dir_;
  fs::path previous_;
};

TEST_F(HostFaults, UnarmedCallsWorkAndAreNotCounted) {
  File file;
  ASSERT_EQ(OpenForReading("DATA.BIN", file), IoStatus::Ok);
  char buffer[200];
  EXPECT_EQ(ReadBlock(file, buffer, sizeof buffer), 100);
  EXPECT_EQ(host_faults::Calls(HostCall::Read), 0);
}

TEST_F(HostFaults, OnlyTheNthCallOfTheArmedKindFails) {
  const ScopedHostFaults armed(HostFault{HostCall::Write, 2, ENOSPC});
  const std::vector<long> results = WriteTimes(4);
  EXPECT_EQ(results, (std::vector<long>{3, -1, 3, 3}));
  EXPECT_EQ(host_faults::Calls(HostCall::Write), 4);
  EXPECT_EQ(host_faults::Injected(HostCall::Write), 1);
}

TEST_F(HostFaults, ARunOfFailuresAndAnOpenEndedOne) {
  {
    const ScopedHostFaults armed(HostFault{HostCall::Write, 2, EIO, 2});
    EXPECT_EQ(WriteTimes(5), (std::vector<long>{3, -1, -1, 3, 3}));
  }
  {
    const ScopedHostFaults armed(HostFault{HostCall::Write, 3, EIO, 0});
    EXPECT_EQ(WriteTimes(5), (std::vector<long>{3, 3, -1, -1, -1}));
  }
}

TEST_F(HostFaults, TheFailingCallSetsTheArmedError) {
  const ScopedHostFaults armed(HostFault{HostCall::Open, 1, EACCES});
  errno = 0;
  File file;
  EXPECT_EQ(OpenForReading("DATA.BIN", file), IoStatus::Failed);
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(file.IsOpen());
  // An ENOENT from the open itself is a missing file, as from the host.
  host_faults::Arm(HostFault{HostCall::Open, 2, ENOENT});
  EXPECT_EQ(OpenForReading("DATA.BIN", file), IoStatus::NotFound);
  EXPECT_EQ(OpenForReading("DATA.BIN", file), IoStatus::Ok);
}

// Each kind of call reaches the service that makes it: armed from the
// call that service makes on (after the calls of the open before it), the
// service reports a failure.
struct ServiceCase {
  const char* name;
  HostCall call;
  int nth;
  std::function<bool()> serviceFails;
};
void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.name; }

bool OpenFails() {
  File file;
  return OpenForReading("DATA.BIN", file) != IoStatus::Ok;
}
bool ReadFails() {
  File file;
  if (OpenForReading("DATA.BIN", file) != IoStatus::Ok) return false;
  char buffer[10];
  return ReadBlock(file, buffer, sizeof buffer) == -1;
}
bool LengthFails() {
  File file;
  return OpenForReading("DATA.BIN", file) == IoStatus::Ok && FileLength(file) == -1;
}
bool BeginFails() {
  StagedOutput staged;
  return staged.Begin("NEW.BIN") != IoStatus::Ok;
}
bool CommitFails() {
  StagedOutput staged;
  return staged.Begin("NEW.BIN") == IoStatus::Ok && staged.Commit() != IoStatus::Ok;
}
bool AttributeWordFails() {
  File file;
  if (OpenForReading("DATA.BIN", file) != IoStatus::Ok) return false;
  return ApplyAttributeWord(file, AttrReadOnly) != IoStatus::Ok;
}
bool DateTimeFails() {
  File file;
  if (OpenForReading("DATA.BIN", file) != IoStatus::Ok) return false;
  return ApplyPackedDateTime(file, 0x5A2B6C3Du) != IoStatus::Ok;
}
bool AttributeReadFails() {
  std::uint16_t word = 0;
  return GetAttributeWord("DATA.BIN", word) != IoStatus::Ok;
}
bool CaseLookupFails() { return !ResolveExisting("data.bin").has_value(); }

class EachService : public HostFaults, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(EachService, ReportsTheFailureOfItsCall) {
  const ServiceCase& c = GetParam();
  host_faults::Arm(HostFault{c.call, c.nth, EIO, 0});
  EXPECT_TRUE(c.serviceFails());
  EXPECT_GE(host_faults::Injected(c.call), 1);
  host_faults::Reset();
  EXPECT_FALSE(c.serviceFails()) << "fails without a fault";
}

INSTANTIATE_TEST_SUITE_P(Services, EachService,
                         ::testing::Values(ServiceCase{"Open", HostCall::Open, 1, OpenFails},
                                           ServiceCase{"Read", HostCall::Read, 1, ReadFails},
                                           ServiceCase{"FileStat", HostCall::FileStat, 2, LengthFails},
                                           ServiceCase{"Stat", HostCall::Stat, 1, AttributeReadFails},
                                           ServiceCase{"ListDirectory", HostCall::ListDirectory, 1, CaseLookupFails},
                                           ServiceCase{"CreateTemporary", HostCall::CreateTemporary, 1, BeginFails},
                                           ServiceCase{"SetModeOnCreate", HostCall::SetMode, 1, BeginFails},
                                           ServiceCase{"Sync", HostCall::Sync, 1, CommitFails},
                                           ServiceCase{"Rename", HostCall::Rename, 1, CommitFails},
                                           ServiceCase{"SetModeOnApply", HostCall::SetMode, 1, AttributeWordFails},
                                           ServiceCase{"SetTimes", HostCall::SetTimes, 1, DateTimeFails}),
                         [](const ::testing::TestParamInfo<ServiceCase>& param) { return param.param.name; });

TEST_F(HostFaults, AFailedCommitLeavesNeitherTargetNorTemporaryFile) {
  const ScopedHostFaults armed(HostFault{HostCall::Rename, 1, EXDEV});
  EXPECT_TRUE(CommitFails());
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
    const ScopedHostFaults armed(HostFault{t.call, 1, t.error, 3});
    File file;
    ASSERT_EQ(OpenForReading("DATA.BIN", file), IoStatus::Ok);
    char buffer[100];
    EXPECT_EQ(ReadBlock(file, buffer, sizeof buffer), 100);
    StagedOutput staged;
    ASSERT_EQ(staged.Begin("COPY.BIN"), IoStatus::Ok);
    EXPECT_EQ(WriteBlock(staged.Output(), buffer, sizeof buffer), 100);
    ASSERT_EQ(staged.Commit(), IoStatus::Ok);
    EXPECT_EQ(ReadFile("COPY.BIN"), std::string(100, 'd'));
    EXPECT_EQ(host_faults::Injected(t.call), 3);
  }
}

TEST_F(HostFaults, WatchCountsWithoutFailingAndResetStopsCounting) {
  host_faults::Watch();
  EXPECT_EQ(WriteTimes(3), (std::vector<long>{3, 3, 3}));
  EXPECT_EQ(host_faults::Calls(HostCall::Write), 3);
  EXPECT_EQ(host_faults::Calls(HostCall::CreateTemporary), 1);
  EXPECT_EQ(host_faults::Injected(HostCall::Write), 0);
  host_faults::Reset();
  WriteTimes(1);
  EXPECT_EQ(host_faults::Calls(HostCall::Write), 0);
}

}  // namespace
}  // namespace qv::platform
