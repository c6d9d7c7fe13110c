// The file interface under host paths: what the staged output promises for
// each commit mode, what an entry is, directories, the attributes and
// permissions a file is given, and the host's error number in every
// failing status.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/run_program.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Gives each test its own scratch folder and addresses files by their path in it, without changing
// the current directory.
class HostPaths : public ::testing::Test {
 protected:
  std::string At(const std::string& name) const { return (dir_.Path() / name).string(); }
  // Counts the direct entries, dot files included, so a temporary file left behind shows up as one
  // too many.
  std::size_t EntryCount() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()));
  }
  // Uses lstat, so a link would give its own mode. On failure it returns 01000, which no test here
  // expects, so a missing file shows as a mismatch.
  unsigned ModeOf(const std::string& name) const {
    struct stat st {};
    return ::lstat(At(name).c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 01000;
  }
  // Stages `bytes` for `name` and commits; the commit's status.
  Status Stage(const std::string& name, const std::string& bytes, Existing existing) const {
    // An early return destroys the staged output without a commit, so a failed begin or write
    // leaves the target as it was.
    StagedOutput staged;
    if (const Status begun = staged.Begin(At(name)); !begun.ok()) return begun;
    if (const Status written = WriteAll(staged.Output(), bytes.data(), bytes.size()); !written.ok()) return written;
    return staged.Commit(existing);
  }
  ScratchDir dir_;
};

TEST_F(HostPaths, ACommitReplacesOnlyWhenAskedAndNeverLeavesItsTemporaryFile) {
  struct Case {
    const char* name;
    bool existsBefore;
    Existing existing;
    int error;            // of the commit
    const char* content;  // of the target afterwards
  };
  const Case cases[] = {
      {"new, keep", false, Existing::Keep, 0, "fresh"},
      {"new, replace", false, Existing::Replace, 0, "fresh"},
      {"existing, keep", true, Existing::Keep, EEXIST, "older"},
      {"existing, replace", true, Existing::Replace, 0, "fresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the result of the previous case; removing a file that is not there is no error for
    // fs::remove.
    fs::remove(At("OUT.TXT"));
    if (c.existsBefore) WriteFile(At("OUT.TXT"), "older");
    EXPECT_EQ(Stage("OUT.TXT", "fresh", c.existing).error(), c.error);
    EXPECT_EQ(ReadFile(At("OUT.TXT")), c.content);
    // The target alone remains, also after the refused commit in the case that keeps an existing
    // file.
    EXPECT_EQ(EntryCount(), 1u);
  }
}

TEST_F(HostPaths, ATargetAppearingWhileStagedIsKeptWithoutReplace) {
  StagedOutput staged;
  ASSERT_TRUE(staged.Begin(At("LATE.TXT")).ok());
  ASSERT_TRUE(WriteAll(staged.Output(), "mine", 4).ok());
  // The target did not exist at Begin, so a check made only there would miss it; the refusal has
  // to come from the commit itself.
  WriteFile(At("LATE.TXT"), "theirs");
  EXPECT_EQ(staged.Commit(Existing::Keep).error(), EEXIST);
  EXPECT_EQ(ReadFile(At("LATE.TXT")), "theirs");
  // The staged output is still alive here, so the failed commit has already removed its temporary
  // file without waiting for the destructor.
  EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(HostPaths, BeginRefusesADirectoryAndTheFileBeingRead) {
  fs::create_directory(At("FOLDER"));
  WriteFile(At("INPUT.TXT"), "source");
  File input;
  ASSERT_TRUE(OpenForReading(At("INPUT.TXT"), input).ok());
  StagedOutput staged;
  EXPECT_EQ(staged.Begin(At("FOLDER")).error(), EISDIR);
  EXPECT_EQ(staged.Begin(At("INPUT.TXT"), &input).error(), EEXIST);
  EXPECT_EQ(staged.Begin(At("NO/SUCH/DIR.TXT")).error(), ENOENT);
  // Just FOLDER and INPUT.TXT: none of the three refused begins left a file, and the same object
  // could be used again after each refusal.
  EXPECT_EQ(EntryCount(), 2u);
}

TEST_F(HostPaths, InspectTellsKindsAndFollowsLinksOnlyWhenAsked) {
  WriteFile(At("FILE.TXT"), "12345");
  fs::create_directory(At("DIR"));
  fs::create_symlink(At("FILE.TXT"), At("LINK"));
  EntryInfo info;
  ASSERT_TRUE(Inspect(At("FILE.TXT"), Links::Keep, info).ok());
  EXPECT_EQ(info.kind, EntryKind::Regular);
  EXPECT_EQ(info.size, 5);
  ASSERT_TRUE(Inspect(At("DIR"), Links::Keep, info).ok());
  EXPECT_EQ(info.kind, EntryKind::Directory);
  ASSERT_TRUE(Inspect(At("LINK"), Links::Keep, info).ok());
  EXPECT_EQ(info.kind, EntryKind::Symlink);
  ASSERT_TRUE(Inspect(At("LINK"), Links::Follow, info).ok());
  EXPECT_EQ(info.kind, EntryKind::Regular);
  EXPECT_EQ(Inspect(At("MISSING"), Links::Follow, info).error(), ENOENT);
  // The call before had set Regular, so a failed Inspect must overwrite the old result rather than
  // leave it standing.
  EXPECT_EQ(info.kind, EntryKind::Missing);
  File file;
  EXPECT_EQ(OpenForReading(At("DIR"), file).error(), EISDIR);
  EXPECT_EQ(OpenForReading(At("MISSING"), file).error(), ENOENT);
  EXPECT_EQ(Status::Error(ENOENT).Text(), "No such file or directory");
}

TEST_F(HostPaths, DirectoriesAreListedSortedMadeWithParentsAndNotOverFiles) {
  for (const char* name : {"b", "a", "C"}) WriteFile(At(name), "x");
  std::vector<std::string> names;
  ASSERT_TRUE(ListDirectory(dir_.Path().string(), names).ok());
  // The order is by byte value, not alphabetical: "C" is 0x43 and comes before "a", which is 0x61.
  EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "b"}));
  EXPECT_EQ(ListDirectory(At("nothing"), names).error(), ENOENT);

  ASSERT_TRUE(MakeDirectories(At("x/y/z")).ok());
  EXPECT_TRUE(fs::is_directory(At("x/y/z")));
  EXPECT_TRUE(MakeDirectories(At("x/y")).ok());  // there already
  // A regular file in the way gives ENOTDIR, both as the last part of the path and as a parent of
  // it.
  EXPECT_EQ(MakeDirectories(At("a")).error(), ENOTDIR);
  EXPECT_EQ(MakeDirectories(At("a/below")).error(), ENOTDIR);
  ASSERT_TRUE(RemoveFile(At("a")).ok());
  EXPECT_EQ(RemoveFile(At("a")).error(), ENOENT);
}

TEST_F(HostPaths, AttributesAndPermissionsReachTheFile) {
  struct Case {
    unsigned before;
    std::uint16_t word;
    unsigned after;
  };
  // Read-only takes every write bit; without it the owner may write.
  const Case cases[] = {{0664, AttrReadOnly | AttrArchive, 0444}, {0440, AttrArchive, 0640}, {0604, 0, 0604}};
  WriteFile(At("F.TXT"), "x");
  // Worked through: 0664 without its write bits is 0444; 0440 with the owner's write bit added is
  // 0640; 0604 already lets the owner write and stays unchanged.
  for (const Case& c : cases) {
    ::chmod(At("F.TXT").c_str(), c.before);
    File file;
    // A handle opened for reading is enough, because changing the mode depends on owning the file,
    // not on how it was opened.
    ASSERT_TRUE(OpenForReading(At("F.TXT"), file).ok());
    ASSERT_TRUE(ApplyAttributes(file, c.word).ok());
    EXPECT_EQ(ModeOf("F.TXT"), c.after) << std::oct << c.before;
    EntryInfo info;
    ASSERT_TRUE(Inspect(file, info).ok());
    // Compares the read-only bit alone, so the other attribute bits do not matter to this check.
    EXPECT_EQ(info.attributes & AttrReadOnly, c.word & AttrReadOnly);
  }

  WriteFile(At("G.TXT"), "y");
  ::chmod(At("G.TXT").c_str(), 0751);
  EntryInfo source;
  ASSERT_TRUE(Inspect(At("G.TXT"), Links::Follow, source).ok());
  File target;
  ASSERT_TRUE(OpenForReading(At("F.TXT"), target).ok());
  // F.TXT still has 0604 from the last case, so 0751 can only come from the permissions read from
  // G.TXT.
  ASSERT_TRUE(ApplyPermissions(target, source.permissions).ok());
  ASSERT_TRUE(ApplyModificationTime(target, 1700000000).ok());
  EXPECT_EQ(ModeOf("F.TXT"), 0751u);
  EntryInfo applied;
  ASSERT_TRUE(Inspect(target, applied).ok());
  EXPECT_EQ(applied.mtime, 1700000000);
}

TEST_F(HostPaths, ReadFillsItsBufferUntilTheEnd) {
  WriteFile(At("TEN.BIN"), "0123456789");
  File file;
  ASSERT_TRUE(OpenForReading(At("TEN.BIN"), file).ok());
  char buffer[4];
  std::string seen;
  // Starts at 1 merely to enter the loop. Ten bytes through a buffer of four arrive as 4, 4 and 2,
  // and then a read of 0 marks the end without being an error.
  for (std::size_t got = 1; got > 0;) {
    ASSERT_TRUE(Read(file, buffer, sizeof buffer, got).ok());
    seen.append(buffer, got);
  }
  EXPECT_EQ(seen, "0123456789");
  // The file is at its end here; after the rewind the next read delivers the first four bytes
  // again.
  ASSERT_TRUE(Rewind(file).ok());
  std::size_t got = 0;
  ASSERT_TRUE(Read(file, buffer, sizeof buffer, got).ok());
  EXPECT_EQ(std::string(buffer, got), "0123");
}

}  // namespace
}  // namespace qv::platform
