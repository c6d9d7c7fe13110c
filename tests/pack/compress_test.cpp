// QVPack -c: the archive it writes (header bytes worked out by hand, the
// coded stream of the reference vectors), where it writes it, and every
// refusal with its exact console lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/pack/qvpack_fixture.h"

namespace qv::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Root of the reference data: the corpus file that is packed and the coded stream it must give.
const fs::path kData = QV_TEST_DATA_DIR;

// Text that packs well, so that its archive is kept.
std::string Compressible(std::size_t size) {
  const std::string sentence = "The kelpie and the collie herd the sheep home before the rain. ";
  std::string text;
  while (text.size() < size) text += sentence;
  // Whole sentences overshoot the size, so the tail is cut: 3000 bytes need 48 copies of 63
  // characters, 3024 in all, and 24 are dropped.
  text.resize(size);
  return text;
}

// Takes bytes from up to but not including to. Both must lie within the string, as nothing is
// checked here. Unsigned elements let the result be compared with values such as 0xE0.
Bytes Slice(const std::string& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

// The header as written, read back independently of format/.
Read206 ReadHeader(const fs::path& archive) { return ReadArchive206(ReadFile(archive)); }

// The slices below cover bytes 0 to 47 without a gap and the stream comparison takes the rest, so
// every byte of the archive is pinned.
TEST(Compress, WritesTheHeaderAndTheCodedStream) {
  ScratchDir dir;
  const std::string source = ReadFile(kData / "corpus/html");
  WriteFile(dir / "report.txt", source);
  SetModificationTime(dir / "report.txt", UtcSeconds(2021, 3, 4, 5, 6, 9));  // odd seconds round down
  // Permissions come last, since the file must still be writable when its text is written, and the
  // time is set after the text because writing would renew it. With no write bit left, the archive
  // must record read-only.
  fs::permissions(dir / "report.txt", fs::perms::owner_read | fs::perms::group_read);

  const ProgramResult run = RunQVPack(dir.Path(), {"-c", "report.txt", "-t", "kelpie"});
  EXPECT_EQ(run.exitCode, 0);
  // The progress counts are collapsed to one mark, so the expected text does not depend on how
  // often they are shown.
  EXPECT_EQ(CollapseProgress(run.output), Banner() +
                                              "Compressing REPORT.TXT...\n[progress]\n"
                                              "File Size Before:  102400 Bytes\n"
                                              "File Size After:   17575 Bytes\n"
                                              "Compression: 82.86%\n");
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"REPORT.QVP", "report.txt"}));

  const std::string archive = ReadFile(dir / "REPORT.QVP");
  // Stops the test here if the archive is short, because the slices below would otherwise read
  // past its end.
  ASSERT_GT(archive.size(), 48u);
  // The leading 3 is the length of "QV2"; the name and password fields open with a length byte as
  // well.
  EXPECT_EQ(Slice(archive, 0, 4), (Bytes{3, 'Q', 'V', '2'}));
  // "REPORT.TXT" and "kelpie" scrambled with a key of 51 characters: byte i
  // becomes 51 * (i + 1) - 1 - d.
  EXPECT_EQ(Slice(archive, 4, 17), (Bytes{10, 0xE0, 0x20, 0x48, 0x7C, 0xAC, 0xDD, 0x36, 0x43, 0x72, 0xA9, 0, 0}));
  // The count i starts again at 0 for the password: "k" is 107, and 51 - 1 - 107 = -57 is stored
  // as 0xC7. The next byte, for "e", comes out as 102 - 1 - 101 = 0, so a zero cannot mark the end
  // and the length byte must.
  EXPECT_EQ(Slice(archive, 17, 38),
            (Bytes{6, 0xC7, 0x00, 0x2C, 0x5B, 0x95, 0xCC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Slice(archive, 38, 40), (Bytes{33, 0}));  // read-only + archive
  // 05:06:08 is 0x28C4, 2021-03-04 is 0x5264.
  EXPECT_EQ(Slice(archive, 40, 44), (Bytes{0xC4, 0x28, 0x64, 0x52}));
  // Least significant byte first: 0x00019000 is 102400.
  EXPECT_EQ(Slice(archive, 44, 48), (Bytes{0x00, 0x90, 0x01, 0x00}));  // 102400
  // Compared as a plain truth value, so a mismatch does not print thousands of binary bytes.
  EXPECT_TRUE(archive.substr(48) == ReadFile(kData / "vectors/streams/html.stream"))
      << "the coded stream differs from the reference";
  EXPECT_EQ(ReadFile(dir / "report.txt"), source);
}

TEST(Compress, PasswordField) {
  struct Case {
    std::vector<std::string> options;
    std::string stored;
  };
  // Only "-t" with a word after it stores a password, in the letter case given; "-t" alone or
  // another switch leaves the field empty.
  const Case cases[] = {
      {{}, ""},
      {{"-t", "kelpie"}, "kelpie"},
      {{"-t", "Kelpie"}, "Kelpie"},
      {{"-t"}, ""},
      {{"-x", "kelpie"}, ""},
      {{"-t", "ABCDEFGHIJKLMNOPQRSTUVWXY"}, "ABCDEFGHIJKLMNOPQRST"},  // cut to 20
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "" : c.options.back());
    // A new directory for each row, so an archive left by the row before cannot be mistaken for
    // this one's.
    ScratchDir dir;
    WriteFile(dir / "A.TXT", Compressible(3000));
    std::vector<std::string> args = {"-c", "A.TXT"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(RunQVPack(dir.Path(), args).exitCode, 0);
    const Read206 header = ReadHeader(dir / "A.QVP");
    EXPECT_EQ(header.password, c.stored);
    // Nothing past the length: the room behind the password stays zero.
    const std::string raw = ReadFile(dir / "A.QVP");
    // The length byte is at 17 and the text has room from 18 to 37. "kelpie" leaves 14 zeros from
    // 24 on; a full 20 characters leave an empty remainder, which compares equal to an empty
    // string.
    EXPECT_EQ(raw.substr(18 + c.stored.size(), 20 - c.stored.size()), std::string(20 - c.stored.size(), '\0'));
  }
}

TEST(Compress, ArchiveIsNamedAfterTheFileInTheCurrentDirectory) {
  struct Case {
    std::string argument;
    fs::path source;  // as it lies on disk
    std::string archive;
    std::string stored;
  };
  // The archive lands in the current directory even when the source lies in "docs". Sources are
  // found whatever their letter case, and "notes.text" is opened under its full name although only
  // "NOTES.TEX" is stored.
  const Case cases[] = {
      {"myfile.txt", "myfile.txt", "MYFILE.QVP", "MYFILE.TXT"},
      {"docs/a.txt", "docs/a.txt", "A.QVP", "A.TXT"},
      {"C:\\X\\A.TXT", "C:/X/A.TXT", "A.QVP", "A.TXT"},                  // "\" is a separator here
      {"LONGFILENAME.TXT", "longfilename", "LONGFILE.QVP", "LONGFILE"},  // cut to 12 first
      {"notes.text", "notes.text", "NOTES.QVP", "NOTES.TEX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    ScratchDir dir;
    const std::string text = Compressible(4000);
    // Makes "docs" or "C:/X" below the scratch directory; for a bare file name the parent already
    // exists.
    fs::create_directories((dir.Path() / c.source).parent_path());
    WriteFile(dir.Path() / c.source, text);
    const ProgramResult run = RunQVPack(dir.Path(), {"-c", c.argument});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Compressing " + c.stored + "...\n"), std::string::npos);
    ASSERT_TRUE(fs::exists(dir / c.archive));
    const Read206 header = ReadHeader(dir / c.archive);
    EXPECT_EQ(header.storedName, c.stored);
    EXPECT_EQ(header.originalSize, 4000);
  }
}

TEST(Compress, Refusals) {
  struct Case {
    const char* what;
    std::string argument;
    void (*prepare)(const ScratchDir&);
    std::string archive;
    std::string output;  // after the banner
  };
  // The deleted file is the new output: an older archive of the same name must survive this
  // message, as the last check of the loop shows.
  const std::string exceeds = " File Size -> Output File Deleted\n";
  const Case cases[] = {
      {"missing source", "nosuch.txt", [](const ScratchDir&) {}, "NOSUCH.QVP", "Input File \"NOSUCH.TXT\" Not Found\n"},
      {"source is a directory", "dir.txt", [](const ScratchDir& d) { fs::create_directory(d / "dir.txt"); }, "DIR.QVP",
       "Input File \"DIR.TXT\" Not Found\n"},
      {"archive name is a directory", "a.txt",
       [](const ScratchDir& d) {
         WriteFile(d / "A.TXT", Compressible(3000));
         fs::create_directory(d / "A.QVP");
       },
       "", "Error Writing To Output File: \"A.QVP\"\n"},
      {"source is a link to its own archive", "a.txt",
       [](const ScratchDir& d) { fs::create_symlink("A.QVP", d / "A.TXT"); },  // packing would overwrite it
       "A.QVP", "Error Writing To Output File: \"A.QVP\"\n"},
      {"empty source", "empty.txt", [](const ScratchDir& d) { WriteFile(d / "EMPTY.TXT", ""); }, "EMPTY.QVP",
       "Compressing EMPTY.TXT...\n" + kBullet + "EMPTY.QVP File Size Exceeds EMPTY.TXT" + exceeds},
      {"one-byte source", "one.txt", [](const ScratchDir& d) { WriteFile(d / "ONE.TXT", "A"); }, "ONE.QVP",
       "Compressing ONE.TXT...\n\r1 -> 1\r1 -> 26\nFile Size Before:  1 Bytes\nFile Size After:   26 Bytes\n"
       "Compression: -100.00%\n" +
           kBullet + "ONE.QVP File Size Exceeds ONE.TXT" + exceeds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    c.prepare(dir);
    // Runs after prepare, so in the link case this creates the file that A.TXT points to. Where
    // the archive name is taken by a directory the row leaves it empty, as no file could be
    // written there.
    if (!c.archive.empty()) WriteFile(dir / c.archive, "an older archive");
    // Listed after all preparation, so any later difference comes from the program.
    const std::vector<std::string> before = Entries(dir.Path());
    const ProgramResult run = RunQVPack(dir.Path(), {"-c", c.argument});
    EXPECT_EQ(run.exitCode, 1);
    // Progress is not collapsed here, so the one-byte row fixes even its carriage returns.
    EXPECT_EQ(run.output, Banner() + c.output);
    EXPECT_EQ(Entries(dir.Path()), before);  // nothing new, no temporary file left
    if (!c.archive.empty()) {
      // The listing compares names only; the content shows that the old archive was not
      // overwritten.
      EXPECT_EQ(ReadFile(dir / c.archive), "an older archive");
    }
  }
}

TEST(Compress, ReplacesAnOlderArchiveEvenWhenReadOnly) {
  ScratchDir dir;
  WriteFile(dir / "A.TXT", Compressible(5000));
  WriteFile(dir / "A.QVP", "an older archive");
  // Without its write bit the old archive normally cannot be opened for writing, so replacing it
  // must not depend on that.
  fs::permissions(dir / "A.QVP", fs::perms::owner_read);
  const ProgramResult run = RunQVPack(dir.Path(), {"-c", "a.txt"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(ReadHeader(dir / "A.QVP").originalSize, 5000);
  // Exactly two entries: the old archive is replaced under its own name and no temporary file
  // stays behind.
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"A.QVP", "A.TXT"}));
}

}  // namespace
}  // namespace qv::test
