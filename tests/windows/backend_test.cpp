// The Windows backend of platform/ in process: the attribute word and the
// times as the system keeps them, staged outputs that replace, keep and
// fail as promised, the paths (both separators, long paths, names outside
// every ANSI code page), and the names the system gives to devices.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/host_faults.h"
#include "tests/windows/windows_support.h"

namespace qv::windows_test {
namespace {

using platform::EntryInfo;
using platform::Existing;
using platform::File;
using platform::StagedOutput;

std::string U8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Stages `bytes` for `target`, and commits it as asked.
platform::Status Stage(const fs::path& target, const std::string& bytes, Existing existing,
                       std::uint16_t attributes = 0) {
  StagedOutput out;
  platform::Status status = out.Begin(U8(target));
  if (!status.ok()) return status;
  status = platform::WriteAll(out.Output(), bytes.data(), bytes.size());
  if (status.ok() && attributes != 0) status = platform::ApplyAttributes(out.Output(), attributes);
  if (!status.ok()) return status;
  return out.Commit(existing);
}

TEST(WindowsAttributes, EveryBitOfTheWordIsTheFilesOwnBothWays) {
  Scratch dir;
  struct Case {
    std::uint16_t word;
  };
  const Case cases[] = {{0x01}, {0x02}, {0x04}, {0x20}, {0x01 | 0x02}, {0x01 | 0x02 | 0x04 | 0x20}, {0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const fs::path target = dir / ("F" + std::to_string(n++) + ".TXT");
    ASSERT_TRUE(Stage(target, "text", Existing::Keep, c.word).ok());
    // The archive bit is the system's too: it may set it on any file it
    // writes (Wine does on every regular file), so it is checked only where
    // the word has it.
    const DWORD kept = AttributesOf(target);
    EXPECT_EQ(kept & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), c.word & 0x07u);
    if ((c.word & 0x20) != 0) {
      EXPECT_NE(kept & FILE_ATTRIBUTE_ARCHIVE, 0u);
    }
    EntryInfo info;
    ASSERT_TRUE(platform::Inspect(U8(target), platform::Links::Follow, info).ok());
    EXPECT_EQ(info.attributes, kept & 0x27u) << "the word read back is the file's own";
    EXPECT_EQ(ReadBytes(target), "text");
  }
}

TEST(WindowsTimes, TheModificationTimeIsTheLastWriteTime) {
  Scratch dir;
  const fs::path target = dir / "T.TXT";
  StagedOutput out;
  ASSERT_TRUE(out.Begin(U8(target)).ok());
  ASSERT_TRUE(platform::WriteAll(out.Output(), "x", 1).ok());
  constexpr std::time_t kWhen = 1058201130;  // 2003-07-14 16:45:30 UTC
  ASSERT_TRUE(platform::ApplyModificationTime(out.Output(), kWhen).ok());
  ASSERT_TRUE(out.Commit(Existing::Keep).ok());
  EXPECT_EQ(LastWriteOf(target), kWhen);
  EntryInfo info;
  ASSERT_TRUE(platform::Inspect(U8(target), platform::Links::Follow, info).ok());
  EXPECT_EQ(info.mtime, kWhen);
}

TEST(WindowsStagedOutput, ReplacesEvenAReadOnlyFileAndKeepsWhatItMustKeep) {
  Scratch dir;
  const fs::path target = dir / "OLD.TXT";
  WriteBytes(target, "older");
  ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

  EXPECT_TRUE(Stage(target, "newer-kept", Existing::Keep).Is(EEXIST));
  EXPECT_EQ(ReadBytes(target), "older");
  EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"OLD.TXT"}) << "no temporary file is left";

  ASSERT_TRUE(Stage(target, "newer", Existing::Replace).ok());
  EXPECT_EQ(ReadBytes(target), "newer");
  EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"OLD.TXT"});
}

TEST(WindowsStagedOutput, AFailedCallLeavesTheOlderFileAndNoTemporary) {
  // Each kind of call that a staged output makes fails once: the older file
  // stays as it was and nothing else is left in the folder.
  const platform::HostFault faults[] = {
      {platform::HostCall::CreateTemporary, 1, EACCES, 1},
      {platform::HostCall::Write, 1, ENOSPC, 1},
      {platform::HostCall::Write, 1, platform::ShortTransfer, 0},
      {platform::HostCall::SetMode, 1, EIO, 1},
      {platform::HostCall::Sync, 1, EIO, 1},
      {platform::HostCall::Rename, 1, EACCES, 1},
  };
  for (const platform::HostFault& fault : faults) {
    SCOPED_TRACE(platform::HostCallName(fault.call));
    Scratch dir;
    const fs::path target = dir / "KEEP.TXT";
    WriteBytes(target, "older");
    platform::Status status;
    {
      const platform::ScopedHostFaults armed(fault);
      status = Stage(target, std::string(100000, 'n'), Existing::Replace, 0x01);
    }
    if (fault.error == platform::ShortTransfer) {
      EXPECT_TRUE(status.ok());  // short writes are retried until all is written
      EXPECT_EQ(ReadBytes(target), std::string(100000, 'n'));
    } else {
      EXPECT_FALSE(status.ok());
      EXPECT_EQ(ReadBytes(target), "older");
    }
    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"KEEP.TXT"});
  }
}

TEST(WindowsStagedOutput, TheFileBeingReadIsNeverItsOwnTarget) {
  Scratch dir;
  const fs::path source = dir / "SAME.TXT";
  WriteBytes(source, "source");
  File in;
  ASSERT_TRUE(platform::OpenForReading(U8(source), in).ok());
  StagedOutput out;
  // The same file by another spelling: case and separator differ.
  std::string other = U8(dir / "same.txt");
  for (char& c : other) {
    if (c == '\\') c = '/';
  }
  EXPECT_TRUE(out.Begin(other, &in).Is(EEXIST));
}

TEST(WindowsPaths, BothSeparatorsLongPathsAndWideNames) {
  Scratch dir;
  // Deeper than the classic 260-character limit.
  std::string deep = U8(dir.Path());
  for (int i = 0; i < 12; ++i) deep += (i % 2 == 0 ? "/" : "\\") + std::string(30, static_cast<char>('a' + i));
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(platform::MakeDirectories(deep).ok());
  const std::string name = deep + "/\xD0\x96\xD1\x83\xD0\xBA-\xCE\xBB.txt";  // Cyrillic and Greek
  ASSERT_TRUE(Stage(fs::u8path(name), "deep", Existing::Keep).ok());

  File in;
  ASSERT_TRUE(platform::OpenForReading(name, in).ok());
  char buffer[8] = {};
  std::size_t got = 0;
  ASSERT_TRUE(platform::Read(in, buffer, sizeof buffer, got).ok());
  EXPECT_EQ(std::string(buffer, got), "deep");

  std::vector<std::string> names;
  ASSERT_TRUE(platform::ListDirectory(deep, names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"\xD0\x96\xD1\x83\xD0\xBA-\xCE\xBB.txt"});

  EntryInfo info;
  EXPECT_TRUE(platform::Inspect(deep + "\\nothing.txt", platform::Links::Follow, info).Is(ENOENT));
  EXPECT_TRUE(platform::OpenForReading(deep, in).Is(EISDIR));
  ASSERT_TRUE(platform::RemoveFile(name).ok());
  EXPECT_TRUE(platform::ListDirectory(deep, names).ok());
  EXPECT_TRUE(names.empty());
}

// A folder deeper than the classic 260-character limit, made.
std::string DeepFolder(const Scratch& dir) {
  std::string deep = U8(dir.Path());
  for (int i = 0; i < 10; ++i) deep += "\\" + std::string(30, static_cast<char>('a' + i));
  EXPECT_TRUE(platform::MakeDirectories(deep).ok());
  return deep;
}

std::string WithSlashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

TEST(WindowsDeviceNames, AreRefusedBeforeAnythingIsMadeOrRead) {
  Scratch dir;
  WriteBytes(dir / "OLD.TXT", "older");
  const std::string deep = DeepFolder(dir);
  // Any extension, any case, blanks and dots before the extension, a colon
  // after the name, the superscript port numbers, the console's own names.
  const char* const names[] = {
      "CON",  "con",         "Nul.txt",         "AUX.DAT",         "PRN",       "COM1.TXT",   "com9",
      "LPT3", "lpt1.log",    "NUL .TXT",        "CON..TXT",        "AUX. .DAT", "NUL.",       "PRN.TXT ",
      "NUL:", "COM\xC2\xB9", "LPT\xC2\xB3.TXT", "com\xC2\xB2.dat", "CONIN$",    "conout$.txt"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // In a folder given either way, and in one so deep that the backend
    // reaches it under \\?\ (the name given is still what is judged).
    for (const std::string& path : {U8(dir / name), WithSlashes(U8(dir / name)), deep + "/" + name}) {
      StagedOutput out;
      const platform::Status staged = out.Begin(path);
      EXPECT_TRUE(staged.Is(ENXIO)) << staged.Text();
      EXPECT_NE(staged.Text().find("device"), std::string::npos) << "the reason is told: " << staged.Text();
      EXPECT_FALSE(out.Output().IsOpen());
      File in;
      EXPECT_TRUE(platform::OpenForReading(path, in).Is(ENXIO));
      EXPECT_FALSE(in.IsOpen());
      EntryInfo info;
      EXPECT_TRUE(platform::Inspect(path, platform::Links::Follow, info).Is(ENOENT));
      EXPECT_EQ(info.kind, platform::EntryKind::Missing);
      EXPECT_TRUE(platform::RemoveFile(path).Is(ENXIO));
    }
  }
  EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"OLD.TXT", std::string(30, 'a')}));
  EXPECT_EQ(ReadBytes(dir / "OLD.TXT"), "older");
  std::vector<std::string> deepNames;
  ASSERT_TRUE(platform::ListDirectory(deep, deepNames).ok());
  EXPECT_TRUE(deepNames.empty()) << "nothing staged in the deep folder either";
}

TEST(WindowsDeviceNames, NamesCloseToThemAreOrdinaryFiles) {
  Scratch dir;
  const char* const names[] = {"CONSOLE.TXT", "NULL",      "COM0", "LPT0.TXT", "COM10", "LPT",   "CO",       "AUXX.DAT",
                               "XNUL.TXT",    "NUL-1.TXT", "CON_", "COMA",     ".NUL",  "CONIN", "COM1X.TXT"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const fs::path target = dir / name;
    ASSERT_TRUE(Stage(target, name, Existing::Keep).ok());
    EXPECT_EQ(ReadBytes(target), name);
    File in;
    ASSERT_TRUE(platform::OpenForReading(U8(target), in).ok());
    char buffer[32] = {};
    std::size_t got = 0;
    ASSERT_TRUE(platform::Read(in, buffer, sizeof buffer, got).ok());
    EXPECT_EQ(std::string(buffer, got), name);
    EntryInfo info;
    ASSERT_TRUE(platform::Inspect(U8(target), platform::Links::Follow, info).ok());
    EXPECT_EQ(info.kind, platform::EntryKind::Regular);
  }
  EXPECT_EQ(NamesIn(dir.Path()).size(), std::size(names));
}

TEST(WindowsDeviceNames, TheVerbatimFormNamesTheFileItSpells) {
  Scratch dir;
  const std::string verbatim = "\\\\?\\" + U8(fs::absolute(dir.Path())) + "\\NUL.TXT";
  ASSERT_TRUE(Stage(fs::u8path(verbatim), "a file, not the device", Existing::Keep).ok());
  File in;
  ASSERT_TRUE(platform::OpenForReading(verbatim, in).ok());
  char buffer[32] = {};
  std::size_t got = 0;
  ASSERT_TRUE(platform::Read(in, buffer, sizeof buffer, got).ok());
  EXPECT_EQ(std::string(buffer, got), "a file, not the device");
  (void)in.Close();
  EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"NUL.TXT"});
  // The classic spelling of the same file is still the device's name.
  EXPECT_TRUE(platform::OpenForReading(U8(dir / "NUL.TXT"), in).Is(ENXIO));
  ASSERT_TRUE(platform::RemoveFile(verbatim).ok());
  EXPECT_TRUE(NamesIn(dir.Path()).empty());
}

}  // namespace
}  // namespace qv::windows_test
