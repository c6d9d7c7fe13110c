/*
 * Checks how DOS-style names, with backslashes, any letter case and CP437 bytes, are matched to
 * host entries, and what opening, staging and stamping files through such names does. Each test
 * runs with a fresh scratch folder as its current directory, so the short relative names cannot
 * meet files of another test. The staging tests follow one path: begin, write to the staged file,
 * set its attributes and time if wanted, then commit.
 */
#include "platform/dos_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/run_program.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Runs each test inside a scratch folder: the programs name files relative
// to the current directory.
class InScratch : public ::testing::Test {
 protected:
  // Declared before inside_, which is built from its path; members are destroyed in reverse order,
  // so inside_ goes first.
  ScratchDir dir_;
  test::InDirectory inside_{dir_.Path()};
};

TEST_F(InScratch, LookupIgnoresCaseOnlyWhenThereIsNoExactName) {
  fs::create_directory("Docs");
  // The three twins differ in case alone, so this test needs a host file system that tells cases
  // apart.
  WriteFile("Docs/myfile.txt", "lower");
  WriteFile("Docs/Twin.txt", "one");
  WriteFile("Docs/TWIN.TXT", "two");
  WriteFile("Docs/twin.TXT", "three");

  // Folder and file parts are both matched without regard to case, and the result carries the
  // host's spelling with forward slashes.
  EXPECT_EQ(ResolveExisting("DOCS\\MYFILE.TXT"), "Docs/myfile.txt");
  EXPECT_EQ(ResolveExisting("docs/MyFile.Txt"), "Docs/myfile.txt");
  EXPECT_EQ(ResolveExisting("Docs/TWIN.TXT"), "Docs/TWIN.TXT");  // exact wins
  EXPECT_FALSE(ResolveExisting("Docs/twin.txt").has_value());    // several, none exact
  EXPECT_FALSE(ResolveExisting("NODIR/MYFILE.TXT").has_value());

  File file;
  ASSERT_EQ(OpenDosName("docs\\MYFILE.TXT", file), Status::Ok());
  char buffer[16] = {};
  std::size_t got = 0;
  ASSERT_EQ(Read(file, buffer, sizeof buffer, got), Status::Ok());
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::string(buffer, 5), "lower");
  // An ambiguous name is reported like a missing one, although three candidates exist.
  EXPECT_EQ(OpenDosName("Docs/twin.txt", file), Status::Error(ENOENT));
  EXPECT_EQ(OpenDosName("DOCS", file), Status::Error(EISDIR));
}

TEST_F(InScratch, CreateReplacesTheMatchingEntryAndKeepsItsName) {
  WriteFile("report.qvp", "old");
  // The entry's own spelling comes back, so creating REPORT.QVP replaces report.qvp instead of
  // adding a second file beside it.
  EXPECT_EQ(ResolveForCreate("REPORT.QVP"), "report.qvp");
  EXPECT_EQ(ResolveForCreate("NEW.QVP"), "NEW.QVP");
  WriteFile("a.x", "1");
  WriteFile("A.x", "2");
  // Both a.x and A.x match and neither is exact, so no name is chosen to be overwritten.
  EXPECT_FALSE(ResolveForCreate("A.X").has_value());
  EXPECT_FALSE(ResolveForCreate("MISSING/NEW.QVP").has_value());
}

TEST_F(InScratch, NamesGoToTheHostAsUtf8) {
  WriteFile("caf\xC3\xA9.txt", "x");  // as the host shows it
  // Byte 0x82 is the CP437 e with acute accent, which is C3 A9 in UTF-8; the other letters match
  // by case folding.
  EXPECT_EQ(ResolveExisting("CAF\x82.TXT"), "caf\xC3\xA9.txt");
}

TEST_F(InScratch, StagedOutputAppearsOnlyOnCommit) {
  WriteFile("TARGET.TXT", "previous");
  {
    StagedOutput staged;
    ASSERT_EQ(BeginDosOutput(staged, "target.txt"), Status::Ok());
    ASSERT_EQ(WriteAll(staged.Output(), "new", 3), Status::Ok());
    EXPECT_EQ(ReadFile("TARGET.TXT"), "previous");
  }  // dropped: the target stays, no temporary file is left
  EXPECT_EQ(ReadFile("TARGET.TXT"), "previous");
  // The iterator also lists dot files, so a leftover temporary file would make this 2.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);

  StagedOutput staged;
  ASSERT_EQ(BeginDosOutput(staged, "target.txt"), Status::Ok());
  ASSERT_EQ(WriteAll(staged.Output(), "new", 3), Status::Ok());
  ASSERT_EQ(staged.Commit(Existing::Replace), Status::Ok());
  EXPECT_EQ(ReadFile("TARGET.TXT"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST_F(InScratch, StagedOutputReplacesReadOnlyFilesAndLinksButNotDirectoriesOrItsInput) {
  WriteFile("LOCKED.TXT", "old");
  // The file itself may not be written, but replacing it by rename needs write permission on the
  // folder alone.
  fs::permissions("LOCKED.TXT", fs::perms::owner_read);
  WriteFile("ELSEWHERE.TXT", "keep");
  fs::create_symlink("ELSEWHERE.TXT", "LINK.TXT");
  fs::create_directory("FOLDER");

  for (const char* name : {"LOCKED.TXT", "LINK.TXT"}) {
    StagedOutput staged;
    ASSERT_EQ(BeginDosOutput(staged, name), Status::Ok()) << name;
    ASSERT_EQ(WriteAll(staged.Output(), "fresh", 5), Status::Ok());
    ASSERT_EQ(staged.Commit(Existing::Replace), Status::Ok()) << name;
    EXPECT_EQ(ReadFile(name), "fresh");
  }
  // The commit replaced the link itself with a regular file, so the file it pointed to keeps its
  // content.
  EXPECT_FALSE(fs::is_symlink("LINK.TXT"));
  EXPECT_EQ(ReadFile("ELSEWHERE.TXT"), "keep");

  StagedOutput staged;
  EXPECT_EQ(BeginDosOutput(staged, "FOLDER"), Status::Error(EISDIR));
  File input;
  ASSERT_EQ(OpenDosName("ELSEWHERE.TXT", input), Status::Ok());
  // The open input is handed over so that Begin can see that the output would land on it, even
  // under another spelling.
  EXPECT_EQ(BeginDosOutput(staged, "elsewhere.txt", &input), Status::Error(EEXIST));
}

TEST_F(InScratch, AttributeWordAndDateTimeRoundTrip) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // 1995-06-15 13:45:30; the last field is 15 because seconds are stored halved.
  const std::uint32_t packed = (15u << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 15u;
  // The read-only word comes first, so the second round also has to replace a read-only DATED.TXT.
  for (std::uint16_t word : {std::uint16_t{AttrArchive | AttrReadOnly}, std::uint16_t{AttrArchive}}) {
    StagedOutput staged;
    ASSERT_EQ(BeginDosOutput(staged, "DATED.TXT"), Status::Ok());
    ASSERT_EQ(WriteAll(staged.Output(), "x", 1), Status::Ok());
    ASSERT_EQ(ApplyAttributes(staged.Output(), word), Status::Ok());
    // The time is set after the write, since writing would move the modification time again.
    ASSERT_EQ(ApplyPackedDateTime(staged.Output(), packed), Status::Ok());
    ASSERT_EQ(staged.Commit(Existing::Replace), Status::Ok());

    std::uint16_t readBack = 0;
    ASSERT_EQ(DosAttributeWord("dated.txt", readBack), Status::Ok());
    EXPECT_EQ(readBack, word);
    File file;
    ASSERT_EQ(OpenDosName("DATED.TXT", file), Status::Ok());
    std::uint32_t stamp = 0;
    ASSERT_EQ(PackedDateTimeOf(file, stamp), Status::Ok());
    EXPECT_EQ(stamp, packed);
  }
  // An invalid packed value is not applied.
  File file;
  ASSERT_EQ(OpenDosName("DATED.TXT", file), Status::Ok());
  // Zero holds month 0 and day 0, which is no date.
  EXPECT_EQ(ApplyPackedDateTime(file, 0), Status::Error(EINVAL));
}

TEST_F(InScratch, ReadOnlyIsTheOwnerWriteBit) {
  WriteFile("R.TXT", "x");
  ::chmod("R.TXT", 0444);
  std::uint16_t word = 0;
  ASSERT_EQ(DosAttributeWord("R.TXT", word), Status::Ok());
  EXPECT_EQ(word, AttrReadOnly | AttrArchive);
  ::chmod("R.TXT", 0200);
  ASSERT_EQ(DosAttributeWord("R.TXT", word), Status::Ok());
  EXPECT_EQ(word, AttrArchive);
  EXPECT_EQ(DosAttributeWord("NONE.TXT", word), Status::Error(ENOENT));
  // The word held AttrArchive from the call before, so this shows that a failure clears it.
  EXPECT_EQ(word, 0);
}

}  // namespace
}  // namespace qv::platform
