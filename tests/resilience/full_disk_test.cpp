// A write that fails for want of room (ENOSPC) or a file size limit (EFBIG)
// gives the output-write message, removes the staged file, keeps every older
// file and ends the run with exit code 1, in every program and at every
// point of an output.
//
// The limit is RLIMIT_FSIZE, set in the child alone; the child starts with
// SIGXFSZ at its default, so a program that did not ignore it would be
// killed.  It falls inside an archive header, inside a stream, or on the
// last byte of a file.  A converter's repack is reached with data whose
// archive is larger than the data (noise): the unpacked file fits under the
// limit and the new archive does not; a 10-byte file puts the limit inside
// the new header.  Where the test may mount one, a small tmpfs full up to a
// given room is the full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <tuple>

#include "tests/convert/archives.h"
#include "tests/resilience/jobs.h"
#include "tests/support/child_process.h"
#include "tests/support/run_program.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

enum class Where { Header, Stream, LastBlock };
enum class Phase { Only, Unpack, Repack };  // a converter's two outputs; "Only" for QVPack

struct LimitCase {
  Job job;
  Phase phase;
  Where where;
};

std::string WhereName(Where where) {
  switch (where) {
    case Where::Header:
      return "Header";
    case Where::Stream:
      return "Stream";
    case Where::LastBlock:
      return "LastBlock";
  }
  return "?";
}

std::string CaseName(const LimitCase& c);
void PrintTo(const LimitCase& c, std::ostream* out) { *out << CaseName(c); }

std::string CaseName(const LimitCase& c) {
  const char* phase = c.phase == Phase::Unpack ? "Unpacked" : c.phase == Phase::Repack ? "NewArchive" : "";
  return JobName(c.job) + phase + WhereName(c.where);
}

const std::string& NoiseData() {
  static const std::string data = NoiseBytes(200000, 11);
  return data;
}

const std::string& TinyData() {
  static const std::string data = NoiseBytes(10, 12);
  return data;
}

const std::string& DataFor(const LimitCase& c) {
  if (c.phase != Phase::Repack) return MediumText();
  return c.where == Where::Header ? TinyData() : NoiseData();
}

// The output the limit stops.
std::string FailingOutput(const LimitCase& c) {
  switch (c.job) {
    case Job::Compress:
      return "DATA.QVP";
    case Job::Extract:
      return "DATA.TXT";
    default:
      return c.phase == Phase::Repack ? "NEW.QVP" : "DATA.TXT";
  }
}

rlim_t LimitFor(const LimitCase& c, std::size_t completeSize) {
  constexpr rlim_t kInsideHeader = 12;  // every header is longer, every tiny file shorter
  switch (c.where) {
    case Where::Header:
      return kInsideHeader;
    case Where::Stream:
      if (c.phase == Phase::Repack) return NoiseData().size() + 1;  // some 25 KB before the archive's end
      return c.job == Job::Compress ? 48 + 5000 : 5000;             // inside the first block of the stream
    case Where::LastBlock:
      return completeSize - 1;
  }
  return 0;
}

// What stays after the failure: every file as before, except that a failed
// repack leaves the complete unpacked file.
std::map<std::string, std::string> ExpectedAfterFailure(const LimitCase& c, std::map<std::string, std::string> before,
                                                        const std::string& data) {
  if (c.phase == Phase::Repack) before["DATA.TXT"] = data;
  return before;
}

std::string WriteErrorLine(const std::string& name) { return "Error Writing To Output File: \"" + name + "\"\n"; }

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, FailsTheRunAndKeepsOlderFiles) {
  const LimitCase c = GetParam();
  const std::string& data = DataFor(c);
  const std::string failing = FailingOutput(c);
  const std::size_t completeSize = CompleteOutputs(c.job, data).at(failing).size();
  ScratchDir dir;
  LayOut(c.job, dir.Path(), data);
  const std::map<std::string, std::string> expected = ExpectedAfterFailure(c, FilesIn(dir.Path()), data);

  LaunchOptions options;
  options.fileSizeLimit = LimitFor(c, completeSize);
  ChildProcess run(ProgramOf(c.job), ArgumentsOf(c.job), dir.Path(), options);
  const Ending ending = run.Wait();

  EXPECT_TRUE(ending.Exited(1)) << Describe(ending);
  EXPECT_NE(run.Drained().find(WriteErrorLine(failing)), std::string::npos) << run.Drained();
  EXPECT_FALSE(HoldsTemporary(dir.Path()));
  EXPECT_EQ(Fingerprints(FilesIn(dir.Path())), Fingerprints(expected));
}

constexpr LimitCase kLimitCases[] = {
    {Job::Compress, Phase::Only, Where::Header},     {Job::Compress, Phase::Only, Where::Stream},
    {Job::Compress, Phase::Only, Where::LastBlock},  {Job::Extract, Phase::Only, Where::Stream},
    {Job::Extract, Phase::Only, Where::LastBlock},   {Job::Rev206, Phase::Unpack, Where::Stream},
    {Job::Rev206, Phase::Unpack, Where::LastBlock},  {Job::Rev206, Phase::Repack, Where::Header},
    {Job::Rev206, Phase::Repack, Where::Stream},     {Job::Rev206, Phase::Repack, Where::LastBlock},
    {Job::Rev204B, Phase::Unpack, Where::Stream},    {Job::Rev204B, Phase::Unpack, Where::LastBlock},
    {Job::Rev204B, Phase::Repack, Where::Header},    {Job::Rev204B, Phase::Repack, Where::Stream},
    {Job::Rev204B, Phase::Repack, Where::LastBlock},
};

INSTANTIATE_TEST_SUITE_P(AllPrograms, FileSizeLimit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& test) { return CaseName(test.param); });

// --- a full tmpfs -----------------------------------------------------------

// A tmpfs mounted on a folder of a scratch directory for the life of the
// object; Mounted() is false where the test may not mount one.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const fs::path& where) : path_(where) {
    fs::create_directory(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0755") == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool Mounted() const { return mounted_; }
  const fs::path& Path() const { return path_; }

  // Fills the file system with FILLER until about `room` bytes are free.
  void LeaveRoom(std::size_t room) {
    const int fd = ::open((path_ / kFiller).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(1 << 16, 'f');
    off_t written = 0;
    for (ssize_t n = 0; (n = ::write(fd, chunk.data(), chunk.size())) > 0;) written += n;
    const off_t page = 4096;
    ASSERT_GT(written, static_cast<off_t>(room) + page);
    ASSERT_EQ(::ftruncate(fd, (written - static_cast<off_t>(room)) / page * page), 0);
    ::close(fd);
  }

  // The files of the file system but the filler.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(path_)) {
      if (entry.path().filename() != kFiller) files[entry.path().filename().string()] = ReadFile(entry.path());
    }
    return files;
  }

  static constexpr const char* kFiller = "FILLER";

 private:
  fs::path path_;
  bool mounted_ = false;
};

class FullDisk : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FullDisk, FailsTheRunAndKeepsOlderFiles) {
  const LimitCase c = GetParam();
  const std::string& data = MediumText();
  ScratchDir scratch;
  SmallTmpfs disk(scratch / "disk");
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  LayOut(c.job, disk.Path(), data);
  const std::map<std::string, std::string> expected = ExpectedAfterFailure(c, disk.Files(), data);
  // Room for half the failing output; a repack also has the unpacked file
  // to hold (a few pages more than the data, for the staged copy).
  const std::size_t archiveSize = CompleteOutputs(c.job, data).at(FailingOutput(c)).size();
  disk.LeaveRoom(c.phase == Phase::Repack ? data.size() + 4 * 4096 + archiveSize / 2 : archiveSize / 2);

  ChildProcess run(ProgramOf(c.job), ArgumentsOf(c.job), disk.Path());
  const Ending ending = run.Wait();

  EXPECT_TRUE(ending.Exited(1)) << Describe(ending);
  EXPECT_NE(run.Drained().find(WriteErrorLine(FailingOutput(c))), std::string::npos) << run.Drained();
  EXPECT_FALSE(HoldsTemporary(disk.Path()));
  EXPECT_EQ(Fingerprints(disk.Files()), Fingerprints(expected));
}

constexpr LimitCase kFullDiskCases[] = {
    {Job::Compress, Phase::Only, Where::Stream},  {Job::Extract, Phase::Only, Where::Stream},
    {Job::Rev206, Phase::Unpack, Where::Stream},  {Job::Rev206, Phase::Repack, Where::Stream},
    {Job::Rev204B, Phase::Unpack, Where::Stream}, {Job::Rev204B, Phase::Repack, Where::Stream},
};

INSTANTIATE_TEST_SUITE_P(AllPrograms, FullDisk, ::testing::ValuesIn(kFullDiskCases),
                         [](const auto& test) { return CaseName(test.param); });

}  // namespace
}  // namespace qv::test
