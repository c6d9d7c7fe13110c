// Failures leave nothing behind and lose nothing: staged outputs, a source
// that changes or is too large, damaged coded data, untrusted stored names
// and restore targets that must not be written through.
//
// In every case the file that was there before the run is still there,
// unchanged, and no temporary file is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/pack/qvpack_fixture.h"

namespace qv::test {
namespace {

const fs::path kData = QV_TEST_DATA_DIR;
const std::string kOlder = "the file that was there before";
const std::string kSoundHeader = kBullet + "Checking File Integrity...OK!\n";
const std::string kCorruptData = kBullet + "Corrupt Archive Data -> Output File Deleted\n";

std::string WriteError(const std::string& name) { return "Error Writing To Output File: \"" + name + "\"\n"; }

// Turns each pair of hex digits into one byte, so the text needs an even number of digits and no
// blanks. "0a000000f6c90000" gives eight bytes.
std::string Hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// --- failing writes -------------------------------------------------------

TEST(FailingWrite, CompressKeepsTheOlderArchive) {
  struct Case {
    std::uint64_t limit;
    std::string output;  // after the banner
  };
  const std::string stats = "File Size Before:  102400 Bytes\nFile Size After:   17575 Bytes\nCompression: 82.86%\n";
  // The full archive takes 48 + 17555 = 17603 bytes, so none of the limits lets it finish. They
  // differ in how far the run gets: before the heading, during packing, or after the statistics,
  // which are printed ahead of the last write. The output tells these stages apart.
  const Case cases[] = {
      {0, WriteError("HTML.QVP")},                                                    // the header
      {8192, "Compressing HTML...\n[progress]\n" + WriteError("HTML.QVP")},           // the first block
      {10752, "Compressing HTML...\n[progress]\n" + stats + WriteError("HTML.QVP")},  // the last one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    ScratchDir dir;
    fs::copy_file(kData / "corpus/html", dir / "HTML");
    WriteFile(dir / "HTML.QVP", kOlder);
    const ProgramResult run = RunQVPackWithFileLimit(dir.Path(), {"-c", "HTML"}, c.limit);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(CollapseProgress(run.output), Banner() + c.output);
    // The new archive cannot have been written over the old one in place, or the failure would
    // have cost its contents.
    EXPECT_EQ(ReadFile(dir / "HTML.QVP"), kOlder);
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"HTML", "HTML.QVP"}));
  }
}

TEST(FailingWrite, ExtractKeepsTheOlderFile) {
  ScratchDir dir;
  WriteFile(dir / "HTML.QVP",
            BuildArchive(Fields().Name("HTML").Stream(ReadFile(kData / "vectors/streams/html.stream"))));
  WriteFile(dir / "HTML", kOlder);
  // The limit applies to writing only, so the archive of more than 17000 bytes can still be read.
  // The restored file would need 102400 bytes and fails at 8192.
  const ProgramResult run = RunQVPackWithFileLimit(dir.Path(), {"-e", "HTML"}, 8192);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(CollapseProgress(run.output),
            Banner() + kSoundHeader + "Uncompressing HTML...\n[progress]\n" + WriteError("HTML"));
  EXPECT_EQ(ReadFile(dir / "HTML"), kOlder);
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"HTML", "HTML.QVP"}));
}

TEST(FailingWrite, ReadOnlyTargetDirectory) {
  if (RunningAsRoot()) GTEST_SKIP() << "root writes into read-only directories";
  ScratchDir dir;
  WriteFile(dir / "A.TXT", std::string(5000, 'a'));
  WriteFile(dir / "A.QVP", kOlder);
  fs::create_directory(dir / "OUT");
  WriteFile(dir / "OUT/HELLO.TXT", kOlder);
  WriteFile(dir / "HELLO.QVP", BuildArchive({}));
  // Read and execute permission still let the run look into OUT and find HELLO.TXT, but no entry
  // can be created, replaced or removed there.
  fs::permissions(dir / "OUT", fs::perms::owner_read | fs::perms::owner_exec);

  const ProgramResult extract = RunQVPack(dir.Path(), {"-e", "HELLO", "-p", "OUT/"});
  EXPECT_EQ(extract.exitCode, 1);
  // No "Uncompressing" heading is expected: the output file is opened before unpacking is
  // announced. The message names the target with its prefix.
  EXPECT_EQ(extract.output, Banner() + kSoundHeader + WriteError("OUT/HELLO.TXT"));
  EXPECT_EQ(ReadFile(dir / "OUT/HELLO.TXT"), kOlder);

  fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  const ProgramResult compress = RunQVPack(dir.Path(), {"-c", "A.TXT"});
  // Removing entries needs write permission on their directory, so it is given back as soon as the
  // run ends and ahead of the checks.
  fs::permissions(dir.Path(), fs::perms::owner_all);
  EXPECT_EQ(compress.exitCode, 1);
  EXPECT_EQ(compress.output, Banner() + WriteError("A.QVP"));
  EXPECT_EQ(ReadFile(dir / "A.QVP"), kOlder);
}

TEST(FailingWrite, RestorePrefixThroughAFile) {
  ScratchDir dir;
  WriteFile(dir / "HELLO.QVP", BuildArchive({}));
  WriteFile(dir / "FILE", kOlder);
  // FILE is an ordinary file, so "FILE/" cannot serve as a directory and opening the output fails.
  // FILE itself must come through with its contents.
  const ProgramResult run = RunQVPack(dir.Path(), {"-e", "HELLO", "-p", "FILE/"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, Banner() + kSoundHeader + WriteError("FILE/HELLO.TXT"));
  EXPECT_EQ(ReadFile(dir / "FILE"), kOlder);
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"FILE", "HELLO.QVP"}));
}

// --- sources that change or are too large ----------------------------------

// QVPack's own console output is appended to the file it packs: the
// heading and progress lines arrive after the size was taken.
TEST(ChangingSource, FileThatGrowsWhilePackedIsAReadError) {
  ScratchDir dir;
  const std::string text(3000, 'g');
  WriteFile(dir / "G.TXT", text);
  WriteFile(dir / "G.QVP", kOlder);
  const ProgramResult run =
      RunProgram("/bin/sh", {"-c", "exec \"$0\" -c G.TXT >> G.TXT", BuiltProgram("QVPack").string()}, dir.Path());
  EXPECT_EQ(run.exitCode, 1);
  const std::string grown = ReadFile(dir / "G.TXT");
  // The banner is already in the file when its size is taken, so that size is 3000 plus the
  // banner's length. Whatever is printed later counts as growth.
  const std::size_t sizeAtOpen = text.size() + Banner().size();
  ASSERT_GT(grown.size(), sizeAtOpen);
  EXPECT_EQ(grown.substr(text.size(), Banner().size()), Banner());
  // The statistics come first and count more than the size at the open.
  const std::size_t before = grown.find("File Size Before:  ");
  ASSERT_NE(before, std::string::npos);
  // The label "File Size Before:  " is 19 characters long, so the number starts right after it,
  // and stoul stops at the blank before "Bytes".
  EXPECT_GT(std::stoul(grown.substr(before + 19)), sizeAtOpen);
  const std::string tail = "Error Reading Input File: \"G.TXT\" \n";
  // Stops the test if the file is shorter than the expected ending; the unsigned subtraction below
  // would otherwise wrap round.
  ASSERT_GE(grown.size(), tail.size());
  EXPECT_EQ(grown.substr(grown.size() - tail.size()), tail);
  EXPECT_EQ(ReadFile(dir / "G.QVP"), kOlder);
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"G.QVP", "G.TXT"}));
}

TEST(ChangingSource, TwoGigabytesAreRefusedBeforeAnythingIsWritten) {
  ScratchDir dir;
  {
    const int fd = ::open((dir / "BIG.DAT").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 1 << 31 is 2147483648, one more than a signed 32-bit size can hold. The shift is done in
    // off_t because it would not fit an int.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);  // sparse: no space used
    ::close(fd);
  }
  WriteFile(dir / "BIG.QVP", kOlder);
  const ProgramResult run = RunQVPack(dir.Path(), {"-c", "big.dat"});
  EXPECT_EQ(run.exitCode, 1);
  // There is no "Compressing" heading, so the size is judged before any packing starts.
  EXPECT_EQ(run.output, Banner() + kBullet + "BIG.DAT Is Too Large To Compress (2 GB Limit)\n");
  EXPECT_EQ(ReadFile(dir / "BIG.QVP"), kOlder);
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"BIG.DAT", "BIG.QVP"}));
}

// --- damaged coded data ------------------------------------------------------

void ExpectNothingRestored(const ScratchDir& dir) {
  // Meant for tests that put kOlder in HELLO.TXT next to HELLO.QVP before the run. A changed older
  // file and a stray extra entry both fail it.
  EXPECT_EQ(ReadFile(dir / "HELLO.TXT"), kOlder);
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"HELLO.QVP", "HELLO.TXT"}));
}

TEST(DamagedData, SizePrefixMustAgreeWithTheHeader) {
  struct Case {
    const char* what;
    ArchiveFields fields;
    std::string lines;
  };
  const std::string rest = kHelloStream.substr(4);
  // Size() changes only the header, so the first two rows set 27 and 25 against a prefix that
  // stays 26. Rows with a replaced stream set Size(26) themselves, because the header's size would
  // otherwise be taken from the very prefix being damaged.
  const Case cases[] = {
      {"prefix one more", Fields().Size(27), ""},
      {"prefix one less", Fields().Size(25), ""},
      {"negative prefix", Fields().Size(26).Stream(std::string("\xFF\xFF\xFF\xFF", 4) + rest), ""},
      {"no prefix", Fields().Size(26).Stream(""), ""},
      {"half a prefix", Fields().Size(26).Stream(kHelloStream.substr(0, 2)), ""},
      {"protected", Fields().Password("pw").Size(27),
       kBullet + "Archive is Password-Protected\n" + kBullet + "User Supplied Password Valid\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteFile(dir / "HELLO.QVP", BuildArchive(c.fields));
    WriteFile(dir / "HELLO.TXT", kOlder);
    // The password is passed in every row, which keeps the command the same. The unprotected
    // archives ignore it without a message, and only the protected row prints password lines
    // before the size check fails.
    const ProgramResult run = RunQVPack(dir.Path(), {"-e", "HELLO", "-t", "pw"});
    EXPECT_EQ(run.exitCode, 1);
    // Found before decoding starts, so no heading of the unpacking.
    EXPECT_EQ(run.output, Banner() + kSoundHeader + c.lines + kCorruptData);
    ExpectNothingRestored(dir);
  }
}

TEST(DamagedData, ArchiveCutShort) {
  const std::string html = ReadFile(kData / "vectors/streams/html.stream");
  struct Case {
    const char* what;
    std::string stream;
  };
  // Each cut keeps at least the four prefix bytes, so header and prefix still agree and the
  // failure has to come from decoding. kHelloStream has 21 bytes, 17 of them coded data; cutting
  // at 12 leaves 8 of those. The long stream reaches the case where some output was already
  // produced when the data end.
  const Case cases[] = {
      {"prefix only", kHelloStream.substr(0, 4)},
      {"one byte of bits", kHelloStream.substr(0, 5)},
      {"half the bits", kHelloStream.substr(0, 12)},
      {"last byte missing", kHelloStream.substr(0, kHelloStream.size() - 1)},
      {"a long stream at half", html.substr(0, html.size() / 2)},
      {"a long stream without its last byte", html.substr(0, html.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteFile(dir / "HELLO.QVP", BuildArchive(Fields().Stream(c.stream)));
    WriteFile(dir / "HELLO.TXT", kOlder);
    const ProgramResult run = RunQVPack(dir.Path(), {"-e", "HELLO"});
    EXPECT_EQ(run.exitCode, 1);
    // Decoding stops where the data run out: the driver's closing line end
    // (after any progress), then the failure instead of the closing line.
    const std::string shown = CollapseProgress(run.output);
    const std::string head = Banner() + kSoundHeader + "Uncompressing HELLO.TXT...\n";
    // Both forms are accepted because a very short stream may fail before the first progress line.
    // Then only the bare line end separates the heading from the error.
    EXPECT_TRUE(shown == head + "\n" + kCorruptData || shown == head + "[progress]\n" + kCorruptData) << shown;
    ExpectNothingRestored(dir);
  }
}

TEST(DamagedData, BytesAfterAnIntactStreamAreIgnored) {
  ScratchDir dir;
  // The archive is 14 bytes longer than its stream. Its length is thus no measure of soundness;
  // the 26 bytes that the prefix announces are restored as usual.
  WriteFile(dir / "HELLO.QVP", BuildArchive(Fields().Stream(kHelloStream + "trailing bytes")));
  const ProgramResult run = RunQVPack(dir.Path(), {"-e", "HELLO"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "HELLO.TXT"), kHelloText);
}

TEST(DamagedData, MatchPastTheSizePrefix) {
  // Ten "a": one literal, then a match of nine that copies its own output.
  const std::string tenA = Hex("0a000000f6c90000");
  struct Case {
    std::int32_t prefix;
    std::string output;
  };
  // The literal and the match of nine make ten bytes. With prefix 10 the match ends exactly on the
  // limit and is accepted; with prefix 5 it would run past the end, so the whole output is dropped
  // instead of being cut to five bytes.
  const Case cases[] = {
      {10, "Uncompressing HELLO.TXT...\n\r1/10 Bytes\n\rUncompressed: 100.00%\n"},  // ends right at the prefix
      {5, "Uncompressing HELLO.TXT...\n\r1/5 Bytes\n" + kCorruptData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    ScratchDir dir;
    std::string stream = tenA;
    // The prefix is little-endian and its other three bytes are zero, so the lowest byte alone
    // sets a small value. The header's size follows it, since Size() is not called, and the check
    // of the two against each other passes.
    stream[0] = static_cast<char>(c.prefix);
    WriteFile(dir / "HELLO.QVP", BuildArchive(Fields().Stream(stream)));
    const ProgramResult run = RunQVPack(dir.Path(), {"-e", "HELLO"});
    EXPECT_EQ(run.output, Banner() + kSoundHeader + c.output);
    if (c.prefix == 10) {
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(ReadFile(dir / "HELLO.TXT"), std::string(10, 'a'));
    } else {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"HELLO.QVP"}));
    }
  }
}

// --- stored names and restore targets ----------------------------------------

TEST(StoredName, UnsafeNamesMakeTheHeaderUnsound) {
  // Some of these names leave nothing after the last separator or colon, some leave "." or "..",
  // and some hold control characters. Unlike "..\X.TXT", which is restored as X.TXT, they are
  // refused outright. "A\x01" and "B" are separate literals because the B would otherwise be read
  // as part of the hex escape.
  for (const std::string name : {"..", ".",
                                 "A\x01"
                                 "B",
                                 "C:", "X\\..", "DIR\\", "A/", "\x1B[2J.TXT", "OK\\\x07"}) {
    SCOPED_TRACE(testing::PrintToString(name));
    ScratchDir dir;
    WriteFile(dir / "HELLO.QVP", BuildArchive(Fields().Name(name)));
    fs::create_directory(dir / "OUT");
    const ProgramResult run = RunQVPack(dir.Path(), {"-e", "HELLO", "-p", "OUT/"});
    EXPECT_EQ(run.exitCode, 1);
    // The refusal comes with the header check, so the stored name, which may hold an escape
    // sequence, is not printed to the console.
    EXPECT_EQ(run.output, Banner() + kBullet + "Checking File Integrity..." + kBullet + "Corrupt Header!\n");
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"HELLO.QVP", "OUT"}));
    EXPECT_TRUE(fs::is_empty(dir / "OUT"));
  }
}

TEST(RestoreTarget, SymbolicLinkIsReplacedNotWrittenThrough) {
  ScratchDir dir;
  fs::create_directory(dir / "work");
  WriteFile(dir / "outside.txt", kOlder);
  WriteFile(dir / "work/HELLO.QVP", BuildArchive({}));
  // The first link leads to an existing file that must keep its text, the second to a missing one
  // that must not come into being. Both are relative to work, so "../" means the scratch
  // directory.
  for (const char* pointsTo : {"../outside.txt", "../missing.txt"}) {
    SCOPED_TRACE(pointsTo);
    // Does nothing in the first round. In the second it clears the regular file left by the first,
    // as a link cannot be created over an existing entry.
    fs::remove(dir / "work/HELLO.TXT");
    fs::create_symlink(pointsTo, dir / "work/HELLO.TXT");
    const ProgramResult run = RunQVPack(dir / "work", {"-e", "HELLO"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(fs::is_symlink(dir / "work/HELLO.TXT"));
    EXPECT_EQ(ReadFile(dir / "work/HELLO.TXT"), kHelloText);
    EXPECT_EQ(ReadFile(dir / "outside.txt"), kOlder);
    EXPECT_FALSE(fs::exists(dir / "missing.txt"));
  }
}

TEST(RestoreTarget, DirectoryOrTheArchiveItselfCannotBeCreated) {
  struct Case {
    const char* what;
    std::string archiveOnDisk;
    std::string storedName;
    std::string message;
  };
  // The target is a directory in the first row and the archive being read in the other two. The
  // last row differs only in case, and since names ignore case it must be recognised as the same
  // file.
  const Case cases[] = {
      {"a directory", "HELLO.QVP", "HELLO.TXT", "HELLO.TXT"},
      {"the archive", "HELLO.QVP", "HELLO.QVP", "HELLO.QVP"},
      {"the archive under another case", "hello.qvp", "HELLO.QVP", "HELLO.QVP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string archive = BuildArchive(Fields().Name(c.storedName));
    WriteFile(dir / c.archiveOnDisk, archive);
    // Only the first row stores the name HELLO.TXT, so only there does a directory take the
    // target's place.
    if (c.storedName == "HELLO.TXT") fs::create_directory(dir / "HELLO.TXT");
    const std::vector<std::string> before = Entries(dir.Path());
    const ProgramResult run = RunQVPack(dir.Path(), {"-e", "HELLO"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, Banner() + kSoundHeader + WriteError(c.message));
    // The archive is compared byte for byte, because a restore onto its own name would destroy the
    // data it is still reading.
    EXPECT_EQ(ReadFile(dir / c.archiveOnDisk), archive);
    EXPECT_EQ(Entries(dir.Path()), before);
  }
}

}  // namespace
}  // namespace qv::test
