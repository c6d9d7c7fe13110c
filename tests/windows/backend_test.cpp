// The Windows backend of platform/ in process: the attribute word and the
// times as the system keeps them, staged outputs that replace, keep and
// fail as promised, and the paths (both separators, long paths, names
// outside every ANSI code page).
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

}  // namespace
}  // namespace qv::windows_test
