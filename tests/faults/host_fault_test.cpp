// Failing host calls under the programs: QVPack's compress and extract
// commands, both converters and qv's compress, decompress and upgrade run
// in-process in a scratch folder while the platform seam makes one chosen
// call fail.
//
// Two views.  The sweep makes every call of every kind that a good run
// makes fail in turn, and checks what must hold whatever failed: the run
// either completes with the same files as without the fault (only what the
// programs deliberately tolerate may differ) or fails with one of the
// program's failure lines and exit code 1, leaving every older file as it
// was and no temporary file.  The table then pins the exact console text of
// the failures the programs name, with independently typed expectations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "platform/host_faults.h"
#include "qv/run_qv.h"
#include "tests/support/progress.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using fuzz::Bytes;
using fuzz::ProgramRun;
using fuzz::Snapshot;
using platform::HostCall;
using platform::HostFault;

constexpr HostCall kAllCalls[] = {
    HostCall::Open,          HostCall::Read,          HostCall::Write,           HostCall::Close,   HostCall::Stat,
    HostCall::FileStat,      HostCall::ListDirectory, HostCall::CreateTemporary, HostCall::SetMode, HostCall::SetTimes,
    HostCall::Sync,          HostCall::Writeback,     HostCall::Rename,          HostCall::Unlink,  HostCall::Seek,
    HostCall::MakeDirectory, HostCall::ReadDirectory, HostCall::Terminal,
};

const char* CallName(HostCall call) { return platform::HostCallName(call); }

// 45000 bytes: text that packs well, then noise, so that reading the source
// takes five blocks and writing its archive (some 18000 bytes) two.
Bytes Source() {
  Bytes data = fuzz::WordText(30000, 7);
  const Bytes noise = fuzz::Noise(15000, 8);
  data.insert(data.end(), noise.begin(), noise.end());
  return data;
}

const std::string kBullet = "\xE2\x96\xA0 ";
const std::string kQVPackHead =
    "QVPack v2.06 - Single File Compressor/Uncompressor\n"
    "Rebuilt for today's systems by the QVPack maintainers\n";
const std::string kFailureTail = "\n" + kBullet + "Archive Error...Not Updated\n";

enum class Program {
  Compress,
  Extract,
  ToVersion206,
  ToVersion204B,
  QvCompress,
  QvCompressTree,
  QvDecompress,
  QvUpgrade
};

bool IsQv(Program program) {
  return program == Program::QvCompress || program == Program::QvCompressTree || program == Program::QvDecompress ||
         program == Program::QvUpgrade;
}

// qv in-process on one thread (the fault table counts the calls of the
// calling thread's run), standard input empty, its standard error as the
// console.
ProgramRun RunQvWith(std::vector<std::string> words) {
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::memfd_create("qv-stdout", MFD_CLOEXEC);
  const int err = ::memfd_create("qv-stderr", MFD_CLOEXEC);
  QvStreams streams;
  streams.in = platform::File::Borrow(in);
  streams.out = platform::File::Borrow(out);
  streams.err = platform::File::Borrow(err);
  words.insert(words.begin(), {"qv", "-T1"});
  ProgramRun run;
  run.exitCode = RunQv(words, streams);
  const off_t size = ::lseek(err, 0, SEEK_END);
  run.console.resize(static_cast<std::size_t>(size > 0 ? size : 0));
  if (size > 0 && ::pread(err, run.console.data(), run.console.size(), 0) != size) run.console = "(unreadable)";
  ::close(in);
  ::close(out);
  ::close(err);
  return run;
}

// One program run over a prepared folder.
struct Scenario {
  const char* name;
  Program program;
  // What the folder holds before the run; the older files are the ones a
  // failed run must leave as they were.
  std::function<void(fuzz::Workspace&)> prepare;
  // A file a failed converter run may leave: the complete unpacked file.
  const char* mayStay = nullptr;
  // What a completed run may miss when a call it does not judge failed: a
  // restored file its attribute word (keeping the mode it was created with)
  // or its time; an upgraded archive the old one's mode or time.
  bool keepsModeAndTime = false;
  // What the folder's files carry besides their bytes, set again after
  // every restore (which rewrites a changed file as new): the time and mode
  // of an archive that the upgrade keeps.
  void (*pin)(const fuzz::Workspace&) = nullptr;
};

void Pin(const Scenario& scenario, const fuzz::Workspace& workspace) {
  if (scenario.pin != nullptr) scenario.pin(workspace);
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

ProgramRun RunProgramOf(Program program) {
  switch (program) {
    case Program::Compress:
      return fuzz::RunQVPack({"-c", "HELLO.TXT"});
    case Program::Extract:
      return fuzz::RunQVPack({"-e", "HELLO.QVP"});
    case Program::ToVersion206:
      return fuzz::RunConverter(fuzz::Converter::ToVersion206, {"OLD.QVP", "NEW.QVP"});
    case Program::ToVersion204B:
      return fuzz::RunConverter(fuzz::Converter::ToVersion204B, {"OLD.QVP", "NEW.QVP"});
    case Program::QvCompress:
      return RunQvWith({"-f", "hello.txt"});
    case Program::QvCompressTree:
      return RunQvWith({"-r", "-f", "drawer"});
    case Program::QvDecompress:
      return RunQvWith({"-d", "-f", "HELLO.QVP"});
    case Program::QvUpgrade:
      return RunQvWith({"-u", "OLD.QVP"});
  }
  return {};
}

const Scenario kScenarios[] = {
    {"Compress", Program::Compress,
     [](fuzz::Workspace& w) {
       w.Write("HELLO.TXT", Source());
       w.Write("HELLO.QVP", fuzz::AsBytes("an older archive"));
     }},
    {"Extract", Program::Extract,
     [](fuzz::Workspace& w) {
       // Read-only (attribute word 33, byte 38), so that a restore that
       // skips or botches the attribute shows in the file's mode.
       Bytes archive = fuzz::Archive206("HELLO.TXT", "", Source());
       archive[38] = 33;
       w.Write("HELLO.QVP", archive);
       w.Write("HELLO.TXT", fuzz::AsBytes("an older file"));
     },
     nullptr, true},
    {"ToVersion206", Program::ToVersion206,
     [](fuzz::Workspace& w) {
       w.Write("OLD.QVP", fuzz::Archive204B("HELLO.TXT", Source()));
       w.Write("HELLO.TXT", fuzz::AsBytes("an older file"));
       w.Write("NEW.QVP", fuzz::AsBytes("an older archive"));
     },
     "HELLO.TXT"},
    {"ToVersion204B", Program::ToVersion204B,
     [](fuzz::Workspace& w) {
       w.Write("OLD.QVP", fuzz::Archive204("HELLO.TXT", Source()));
       w.Write("HELLO.TXT", fuzz::AsBytes("an older file"));
       w.Write("NEW.QVP", fuzz::AsBytes("an older archive"));
     },
     "HELLO.TXT"},
    {"QvCompress", Program::QvCompress,
     [](fuzz::Workspace& w) {
       w.Write("hello.txt", Source());
       w.Write("hello.QVP", fuzz::AsBytes("an older archive"));
     }},
    // A walk: each entry looked at is a call that may fail, and none may
    // lose the file below it without a word.
    {"QvCompressTree", Program::QvCompressTree,
     [](fuzz::Workspace& w) {
       fs::create_directories(w.Work() / "drawer/inner");
       w.Write("drawer/inner/hello.txt", Source());
     }},
    {"QvDecompress", Program::QvDecompress,
     [](fuzz::Workspace& w) {
       Bytes archive = fuzz::Archive206("HELLO.TXT", "", Source());
       archive[38] = 33;  // read-only, as for Extract
       w.Write("HELLO.QVP", archive);
       w.Write("HELLO.TXT", fuzz::AsBytes("an older file"));
     },
     nullptr, true},
    {"QvUpgrade", Program::QvUpgrade,
     [](fuzz::Workspace& w) { w.Write("OLD.QVP", fuzz::Archive204("HELLO.TXT", Source())); }, nullptr, true,
     [](const fuzz::Workspace& w) {
       // A mode and a time of its own, which the upgrade keeps (the time
       // also goes into the new 2.06 header).
       const std::string path = (w.Work() / "OLD.QVP").string();
       ::chmod(path.c_str(), 0640);
       const timespec times[2] = {{1709634030, 0}, {1709634030, 0}};
       ::utimensat(AT_FDCWD, path.c_str(), times, 0);
     }},
};

// The last line of a run's console (without its line end).
std::string LastLine(const std::string& console) {
  std::string text = console;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

// Mode bits and modification time of every file in the work folder.
struct Meta {
  mode_t mode = 0;
  std::int64_t mtime = 0;
};
std::map<std::string, Meta> MetaOf(const fs::path& folder) {
  std::map<std::string, Meta> meta;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    meta["work/" + entry.path().filename().string()] = {static_cast<mode_t>(st.st_mode & 07777),
                                                        static_cast<std::int64_t>(st.st_mtime)};
  }
  return meta;
}

// The mode a file created here gets before any attribute is applied.
mode_t CreationMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

bool HasTemporaryFile(const Snapshot& files) {
  return std::any_of(files.begin(), files.end(),
                     [](const auto& entry) { return entry.first.find(".qv-partial") != std::string::npos; });
}

// A 2.06 archive with bytes `from` to 43 blanked: its attribute word (38,
// 39) and time stamp (40 to 43), which a compress run stores as 0 when it
// cannot read them.
std::string WithoutFileInfo(std::string archive, std::size_t from) {
  if (archive.size() >= 44) std::fill(archive.begin() + static_cast<long>(from), archive.begin() + 44, '\0');
  return archive;
}

class InScratch : public ::testing::Test {
 protected:
  void TearDown() override { platform::host_faults::Reset(); }

  fuzz::Workspace workspace_;
  fuzz::InFolder inside_{workspace_.Work()};
};

class Sweep : public InScratch, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Sweep, EveryFailingCallFailsCleanlyOrChangesNothingThatMatters) {
  const Scenario& scenario = GetParam();
  scenario.prepare(workspace_);
  Pin(scenario, workspace_);
  const Snapshot before = workspace_.Take();

  platform::host_faults::Watch();
  const ProgramRun good = RunProgramOf(scenario.program);
  std::vector<std::pair<HostCall, int>> calls;
  for (const HostCall call : kAllCalls) calls.emplace_back(call, platform::host_faults::Calls(call));
  platform::host_faults::Reset();
  ASSERT_EQ(good.exitCode, 0) << good.console;
  const Snapshot after = workspace_.Take();
  const std::map<std::string, Meta> afterMeta = MetaOf(workspace_.Work());

  for (const auto& [call, count] : calls) {
    for (int nth = 1; nth <= count; ++nth) {
      SCOPED_TRACE(std::string(CallName(call)) + " #" + std::to_string(nth));
      workspace_.Restore(before);
      Pin(scenario, workspace_);
      ProgramRun run;
      {
        const platform::ScopedHostFaults armed(HostFault{call, nth, EIO});
        run = RunProgramOf(scenario.program);
      }
      const Snapshot files = workspace_.Take();
      EXPECT_FALSE(HasTemporaryFile(files));
      if (run.exitCode == 0) {
        // Tolerated: the files are those of a good run, except that a
        // compress run stores 0 for an attribute word or time it could not
        // read, and a restored file may miss its attribute word (keeping the
        // mode it was created with) or, when setting it failed, its time.
        for (const auto& [name, meta] : MetaOf(workspace_.Work())) {
          const Meta& expected = afterMeta.at(name);
          EXPECT_TRUE(meta.mode == expected.mode || (scenario.keepsModeAndTime && meta.mode == CreationMode()))
              << name << " has mode " << std::oct << meta.mode;
          if (scenario.keepsModeAndTime) {  // the others' outputs carry the time of the run
            EXPECT_TRUE(meta.mtime == expected.mtime || call == HostCall::SetTimes) << name << " has another time";
          }
        }
        for (const auto& [name, content] : after) {
          const auto found = files.find(name);
          ASSERT_NE(found, files.end()) << name;
          if (scenario.program == Program::Compress && name == "work/HELLO.QVP") {
            EXPECT_TRUE(WithoutFileInfo(found->second, 38) == WithoutFileInfo(content, 38)) << name << " differs";
          } else if (scenario.program == Program::ToVersion206 && name == "work/NEW.QVP") {
            // The time stamp is the unpacked file's, which this run wrote.
            EXPECT_TRUE(WithoutFileInfo(found->second, 40) == WithoutFileInfo(content, 40)) << name << " differs";
          } else {
            std::size_t at = 0;
            while (at < content.size() && at < found->second.size() && content[at] == found->second[at]) ++at;
            EXPECT_TRUE(found->second == content) << name << " differs from byte " << at;
          }
        }
        EXPECT_EQ(files.size(), after.size());
        continue;
      }
      EXPECT_EQ(run.exitCode, 1) << run.console;
      // Older files as they were; nothing new but the complete unpacked
      // file a converter leaves when its second phase fails.
      for (const auto& [name, content] : files) {
        const auto old = before.find(name);
        if (old != before.end() && old->second == content) continue;
        EXPECT_TRUE(scenario.mayStay != nullptr && name == std::string("work/") + scenario.mayStay &&
                    content == after.at(name))
            << "changed: " << name;
      }
      for (const auto& [name, content] : before) EXPECT_TRUE(files.count(name) == 1) << "lost: " << name;
      const std::string last = LastLine(run.console);
      if (scenario.program == Program::Compress || scenario.program == Program::Extract) {
        static const std::string kEndings[] = {
            "Input File \"HELLO.TXT\" Not Found",
            "Error Reading Input File: \"HELLO.TXT\" ",
            "Error Writing To Output File: \"HELLO.QVP\"",
            "Error Reading Input File: \"HELLO.QVP\" ",
            "Error Writing To Output File: \"HELLO.TXT\"",
            kBullet + "Checking File Integrity..." + kBullet + "Corrupt Header!",
        };
        EXPECT_NE(std::find(std::begin(kEndings), std::end(kEndings), last), std::end(kEndings)) << run.console;
      } else if (IsQv(scenario.program)) {
        // One message naming a file the run reads or writes, with a reason.
        EXPECT_TRUE(last.rfind("qv: ", 0) == 0 && last.find(": ", 4) != std::string::npos) << run.console;
      } else {
        EXPECT_EQ(last, kBullet + "Archive Error...Not Updated") << run.console;
      }
    }
  }
  // The run reached its files through the seam (else the sweep tried nothing).
  for (const auto& [call, count] : calls) {
    if (call == HostCall::Open || call == HostCall::Read || call == HostCall::Write || call == HostCall::Rename) {
      EXPECT_GT(count, 0) << CallName(call);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, Sweep, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param) { return param.param.name; });

// The exact console of a failure the programs name: the banner and the
// lines before it, with every run of progress lines as "[progress]".  A
// failure that comes after a complete stream shows the whole console of a
// good run first.
struct ExactCase {
  const char* name;
  Program program;
  HostFault fault;
  int exitCode;
  bool afterGoodRun;  // `lines` follow the console of a good run
  std::string lines;
};
void PrintTo(const ExactCase& c, std::ostream* out) { *out << c.name; }

const Scenario& ScenarioOf(Program program) {
  for (const Scenario& s : kScenarios) {
    if (s.program == program) return s;
  }
  return kScenarios[0];
}

const std::string kConverter206Head =
    "QVRevise v2.0 - Converts v2.04 Rev B Archives To v2.06\n"
    "Rebuilt for today's systems by the QVPack maintainers\n\n";
const std::string kConverter204BHead =
    "QVRevise v1.0 - Converts v2.04 Archives To v2.04 Rev B\n"
    "Rebuilt for today's systems by the QVPack maintainers\n\n";
const std::string kChecked = kBullet + "Checking File Integrity...OK!\n";

// Calls counted from the start of each run: in every program the first
// Open and the first Read concern the file it reads first; QVPack's first
// Write is the archive header, its second the first full block; the second
// temporary file and rename of a converter are its new archive's.
const ExactCase kExactCases[] = {
    {"CompressSourceDoesNotOpen",
     Program::Compress,
     {HostCall::Open, 1, EACCES},
     1,
     false,
     kQVPackHead + "Input File \"HELLO.TXT\" Not Found\n"},
    {"CompressFirstBlockUnreadable",
     Program::Compress,
     {HostCall::Read, 1, EIO},
     1,
     false,
     kQVPackHead + "Error Reading Input File: \"HELLO.TXT\" \n"},
    {"CompressThirdBlockUnreadable",
     Program::Compress,
     {HostCall::Read, 3, EIO},
     1,
     false,
     kQVPackHead + "Compressing HELLO.TXT...\n[progress]\nError Reading Input File: \"HELLO.TXT\" \n"},
    {"CompressSourceLengthUnknown",
     Program::Compress,
     {HostCall::FileStat, 2, EIO},
     1,
     false,
     kQVPackHead + "Error Reading Input File: \"HELLO.TXT\" \n"},
    {"CompressArchiveNotCreated",
     Program::Compress,
     {HostCall::CreateTemporary, 1, EROFS},
     1,
     false,
     kQVPackHead + "Error Writing To Output File: \"HELLO.QVP\"\n"},
    {"CompressArchiveModeNotSet",
     Program::Compress,
     {HostCall::SetMode, 1, EPERM},
     1,
     false,
     kQVPackHead + "Error Writing To Output File: \"HELLO.QVP\"\n"},
    {"CompressHeaderNotWritten",
     Program::Compress,
     {HostCall::Write, 1, ENOSPC},
     1,
     false,
     kQVPackHead + "Error Writing To Output File: \"HELLO.QVP\"\n"},
    {"CompressBlockNotWritten",
     Program::Compress,
     {HostCall::Write, 2, ENOSPC},
     1,
     false,
     kQVPackHead + "Compressing HELLO.TXT...\n[progress]\nError Writing To Output File: \"HELLO.QVP\"\n"},
    {"CompressBlockWrittenShortThenDiskFull",
     Program::Compress,
     {HostCall::Write, 2, platform::ShortTransfer, 1},
     0,
     false,
     ""},
    // The archive's data must reach the disk before it replaces an older
    // one; its directory is flushed after the rename, when the new archive
    // is already in place, so that flush failing fails nothing.
    {"CompressArchiveNotFlushed",
     Program::Compress,
     {HostCall::Sync, 1, EIO},
     1,
     true,
     "Error Writing To Output File: \"HELLO.QVP\"\n"},
    {"CompressDirectoryNotFlushed", Program::Compress, {HostCall::Sync, 2, EIO}, 0, false, ""},
    {"CompressArchiveNotRenamed",
     Program::Compress,
     {HostCall::Rename, 1, EIO},
     1,
     true,
     "Error Writing To Output File: \"HELLO.QVP\"\n"},

    {"ExtractArchiveDoesNotOpen",
     Program::Extract,
     {HostCall::Open, 1, EACCES},
     1,
     false,
     kQVPackHead + kBullet + "Checking File Integrity..." + kBullet + "Corrupt Header!\n"},
    {"ExtractHeaderUnreadable",
     Program::Extract,
     {HostCall::Read, 1, EIO},
     1,
     false,
     kQVPackHead + kBullet + "Checking File Integrity..." + kBullet + "Corrupt Header!\n"},
    {"ExtractFirstBlockUnreadable",
     Program::Extract,
     {HostCall::Read, 2, EIO},
     1,
     false,
     kQVPackHead + kChecked + "Error Reading Input File: \"HELLO.QVP\" \n"},
    {"ExtractSecondBlockUnreadable",
     Program::Extract,
     {HostCall::Read, 3, EIO},
     1,
     false,
     kQVPackHead + kChecked + "Uncompressing HELLO.TXT...\n[progress]\nError Reading Input File: \"HELLO.QVP\" \n"},
    {"ExtractFileNotCreated",
     Program::Extract,
     {HostCall::CreateTemporary, 1, ENOSPC},
     1,
     false,
     kQVPackHead + kChecked + "Error Writing To Output File: \"HELLO.TXT\"\n"},
    {"ExtractBlockNotWritten",
     Program::Extract,
     {HostCall::Write, 2, ENOSPC},
     1,
     false,
     kQVPackHead + kChecked + "Uncompressing HELLO.TXT...\n[progress]\nError Writing To Output File: \"HELLO.TXT\"\n"},
    {"ExtractFileNotRenamed",
     Program::Extract,
     {HostCall::Rename, 1, EIO},
     1,
     true,
     "Error Writing To Output File: \"HELLO.TXT\"\n"},

    {"ToVersion206OldArchiveDoesNotOpen",
     Program::ToVersion206,
     {HostCall::Open, 1, EACCES},
     1,
     false,
     kConverter206Head + "Input File \"OLD.QVP\" Not Found\n" + kFailureTail},
    {"ToVersion206OldHeaderUnreadable",
     Program::ToVersion206,
     {HostCall::Read, 1, EIO},
     1,
     false,
     kConverter206Head + "Error Reading Input File: \"OLD.QVP\" \n" + kFailureTail},
    {"ToVersion206SecondBlockUnreadable",
     Program::ToVersion206,
     {HostCall::Read, 3, EIO},
     1,
     false,
     kConverter206Head + "Uncompressing HELLO.TXT...\n[progress]\nError Reading Input File: \"OLD.QVP\" \n" +
         kFailureTail},
    {"ToVersion206UnpackedFileNotCreated",
     Program::ToVersion206,
     {HostCall::CreateTemporary, 1, ENOSPC},
     1,
     false,
     kConverter206Head + "Error Writing To Output File: \"HELLO.TXT\"\n" + kFailureTail},
    {"ToVersion206UnpackedBlockNotWritten",
     Program::ToVersion206,
     {HostCall::Write, 1, ENOSPC},
     1,
     false,
     kConverter206Head + "Uncompressing HELLO.TXT...\n[progress]\nError Writing To Output File: \"HELLO.TXT\"\n" +
         kFailureTail},
    {"ToVersion206UnpackedFileNotRenamed",
     Program::ToVersion206,
     {HostCall::Rename, 1, EIO},
     1,
     false,
     kConverter206Head + "Uncompressing HELLO.TXT...\n[progress]\n\rUncompressed: 100.00%\n" +
         "Error Writing To Output File: \"HELLO.TXT\"\n" + kFailureTail},
    {"ToVersion206NewArchiveNotCreated",
     Program::ToVersion206,
     {HostCall::CreateTemporary, 2, ENOSPC},
     1,
     false,
     kConverter206Head + "Uncompressing HELLO.TXT...\n[progress]\n\rUncompressed: 100.00%\n\n" +
         "Error Writing To Output File: \"NEW.QVP\"\n" + kFailureTail},

    {"ToVersion206UnpackedLengthUnknown",
     Program::ToVersion206,
     {HostCall::FileStat, 8, EIO},
     1,
     false,
     kConverter206Head + "Uncompressing HELLO.TXT...\n[progress]\n\rUncompressed: 100.00%\n\n" +
         "Error Reading Input File: \"HELLO.TXT\" \n" + kFailureTail},
    {"ToVersion206NewArchiveNotRenamed",
     Program::ToVersion206,
     {HostCall::Rename, 2, EIO},
     1,
     true,
     "Error Writing To Output File: \"NEW.QVP\"\n" + kFailureTail},

    {"ToVersion204BOldArchiveDoesNotOpen",
     Program::ToVersion204B,
     {HostCall::Open, 1, EACCES},
     1,
     false,
     kConverter204BHead + "Input File \"OLD.QVP\" Not Found\n" + kFailureTail},
    {"ToVersion204BFirstBlockUnreadable",
     Program::ToVersion204B,
     {HostCall::Read, 2, EIO},
     1,
     false,
     kConverter204BHead + "Error Reading Input File: \"OLD.QVP\" \n" + kFailureTail},
    {"ToVersion204BSecondBlockUnreadable",
     Program::ToVersion204B,
     {HostCall::Read, 3, EIO},
     1,
     false,
     kConverter204BHead + "Uncompressing...\n[progress]\nError Reading Input File: \"OLD.QVP\" \n" + kFailureTail},
    {"ToVersion204BUnpackedFileNotRenamed",
     Program::ToVersion204B,
     {HostCall::Rename, 1, EIO},
     1,
     false,
     kConverter204BHead + "Uncompressing...\n[progress]\nUncompressed: 100%\nUncompressed File Size: 45000\n" +
         "Error Writing To Output File: \"HELLO.TXT\"\n" + kFailureTail},
    // qv names the file at fault and the system's reason; the first Read of
    // a decompress is the planner's look at the header, the second the
    // stream's first block.
    {"QvCompressArchiveNotWritten",
     Program::QvCompress,
     {HostCall::Write, 1, ENOSPC},
     1,
     false,
     "qv: hello.QVP: No space left on device\n"},
    {"QvCompressSourceUnreadable",
     Program::QvCompress,
     {HostCall::Read, 2, EIO},
     1,
     false,
     "qv: hello.txt: Input/output error\n"},
    // The walk's looks: the operand, drawer/inner, then the file in it.
    {"QvCompressTreeEntryNotLookedAt",
     Program::QvCompressTree,
     {HostCall::Stat, 3, EIO},
     1,
     false,
     "qv: drawer/inner/hello.txt: Input/output error\n"},
    {"QvDecompressStreamUnreadable",
     Program::QvDecompress,
     {HostCall::Read, 2, EIO},
     1,
     false,
     "qv: HELLO.QVP: Input/output error\n"},
    // qv gathers its output into large pieces: the whole file here is one
    // write, made after the library's call, and its failure still fails the run.
    {"QvDecompressFileNotWritten",
     Program::QvDecompress,
     {HostCall::Write, 1, ENOSPC},
     1,
     false,
     "qv: HELLO.TXT: No space left on device\n"},
    {"QvDecompressFileNotCreated",
     Program::QvDecompress,
     {HostCall::CreateTemporary, 1, EROFS},
     1,
     false,
     "qv: HELLO.TXT: Read-only file system\n"},
    {"QvUpgradeNotRenamed",
     Program::QvUpgrade,
     {HostCall::Rename, 1, EIO},
     1,
     false,
     "qv: OLD.QVP: Input/output error\n"},
};

// The console of a good run up to its failure-free end: a converter's is
// cut before its status block, which a failure replaces.
std::string GoodRunUntilItsEnd(Program program, const std::string& console) {
  if (program == Program::Compress || program == Program::Extract || IsQv(program)) return console;
  return console.substr(0, console.rfind("\nHeader Modified...OK!"));
}

class Exact : public InScratch, public ::testing::WithParamInterface<ExactCase> {};

TEST_P(Exact, TheProgramNamesTheFailureAndKeepsTheOlderFiles) {
  const ExactCase& c = GetParam();
  const Scenario& scenario = ScenarioOf(c.program);
  scenario.prepare(workspace_);
  Pin(scenario, workspace_);
  const Snapshot before = workspace_.Take();
  const ProgramRun good = RunProgramOf(c.program);
  ASSERT_EQ(good.exitCode, 0);
  const Snapshot after = workspace_.Take();
  workspace_.Restore(before);
  Pin(scenario, workspace_);

  ProgramRun run;
  {
    const platform::ScopedHostFaults armed(c.fault);
    run = RunProgramOf(c.program);
    EXPECT_GE(platform::host_faults::Injected(c.fault.call), 1) << "the planned call was never made";
  }
  const Snapshot files = workspace_.Take();
  EXPECT_FALSE(HasTemporaryFile(files));
  EXPECT_EQ(run.exitCode, c.exitCode);
  if (c.exitCode == 0) {  // ridden out: the same console and files as a good run
    EXPECT_EQ(run.console, good.console);
    EXPECT_TRUE(files == after);
    return;
  }
  const std::string expected = c.afterGoodRun ? GoodRunUntilItsEnd(c.program, good.console) + c.lines : c.lines;
  EXPECT_EQ(NormaliseProgress(run.console), NormaliseProgress(expected));
  for (const auto& [name, content] : files) {
    const bool unchanged = before.count(name) == 1 && before.at(name) == content;
    const bool keptUnpacked =
        scenario.mayStay != nullptr && name == std::string("work/") + scenario.mayStay && content == after.at(name);
    EXPECT_TRUE(unchanged || keptUnpacked) << "changed: " << name;
  }
  for (const auto& [name, content] : before) EXPECT_EQ(files.count(name), 1u) << "lost: " << name;
}

INSTANTIATE_TEST_SUITE_P(Failures, Exact, ::testing::ValuesIn(kExactCases),
                         [](const ::testing::TestParamInfo<ExactCase>& param) { return param.param.name; });

}  // namespace
}  // namespace qv::test
