// Every file of the corpus through QVPack -c and QVPack -e under an 8.3
// name: the coded stream is the reference one, the statistics match it, and
// the file comes back with its bytes, its read-only state and its date and
// time.  A few of them also carry a password, which leaves the coded data
// as they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/pack/qvpack_fixture.h"

namespace qv::test {
namespace {

const fs::path kData = QV_TEST_DATA_DIR;

// One row of the corpus table. An empty password means none is given; it must not be null, since
// the test reads its first character.
struct CorpusFile {
  const char* corpusName;
  const char* shortName;  // as typed on the command line
  const char* storedName;
  long streamBytes;  // of the reference stream, prefix included
  const char* password;
  bool readOnly;
};

// Lets a failing test show the corpus name instead of the raw bytes of the row.
std::ostream& operator<<(std::ostream& out, const CorpusFile& f) { return out << f.corpusName; }

std::string Statistics(long in, long streamBytes) {
  // The coded size leaves out the four-byte size prefix. For html, 17555 becomes 17551; the size
  // shown adds 24 to give 17575, while the percentage uses 17551 alone: 17551 of 102400 bytes is
  // 17.14%, so 82.86 is printed.
  const long out = streamBytes - 4;
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.2f", 100.0 - static_cast<double>(out) / static_cast<double>(in) * 100.0);
  return "File Size Before:  " + std::to_string(in) + " Bytes\nFile Size After:   " + std::to_string(out + 24) +
         " Bytes\nCompression: " + figure + "%\n";
}

class CorpusRoundTrip : public testing::TestWithParam<CorpusFile> {};

TEST_P(CorpusRoundTrip, PacksToTheReferenceStreamAndRestoresTheFile) {
  const CorpusFile& f = GetParam();
  const std::string source = ReadFile(kData / "corpus" / f.corpusName);
  const std::string reference = ReadFile(kData / "vectors/streams" / (std::string(f.corpusName) + ".stream"));
  const std::int64_t when = UtcSeconds(2003, 7, 14, 16, 45, 30);
  ScratchDir packDir;
  WriteFile(packDir / f.shortName, source);
  // Must follow the write, which would stamp the current time. The read-only state comes last,
  // because a file without write permission could not be filled.
  SetModificationTime(packDir / f.shortName, when);
  if (f.readOnly) fs::permissions(packDir / f.shortName, fs::perms::owner_read);

  std::vector<std::string> args = {"-c", f.shortName};
  if (*f.password != '\0') args.insert(args.end(), {"-t", f.password});
  const ProgramResult pack = RunQVPack(packDir.Path(), args);
  ASSERT_EQ(pack.exitCode, 0) << pack.output;
  EXPECT_EQ(CollapseProgress(pack.output), Banner() + "Compressing " + f.storedName + "...\n[progress]\n" +
                                               Statistics(static_cast<long>(source.size()), f.streamBytes));
  // The archive takes the part before the first dot. HTML has no dot, so find returns npos and
  // substr keeps the whole name, giving HTML.QVP.
  const std::string archiveName = std::string(f.storedName).substr(0, std::string(f.storedName).find('.')) + ".QVP";
  const std::string archive = ReadFile(packDir / archiveName);
  // The header takes the first 48 bytes and the stream, prefix included, follows. Rows with a
  // password are held to the same reference. The plain comparison keeps a failure from printing
  // large binary strings.
  EXPECT_TRUE(archive.substr(48) == reference) << "the coded stream differs from the reference";

  // Unpacking happens in a fresh directory that holds only the archive, so the source cannot be
  // mistaken for the restored file.
  ScratchDir unpackDir;
  WriteFile(unpackDir / archiveName, archive);
  args = {"-e", archiveName};
  if (*f.password != '\0') args.insert(args.end(), {"-t", f.password});
  const ProgramResult unpack = RunQVPack(unpackDir.Path(), args);
  ASSERT_EQ(unpack.exitCode, 0) << unpack.output;
  const std::string passwordLines =
      *f.password == '\0' ? ""
                          : kBullet + "Archive is Password-Protected\n" + kBullet + "User Supplied Password Valid\n";
  EXPECT_EQ(CollapseProgress(unpack.output), Banner() + kBullet + "Checking File Integrity...OK!\n" + passwordLines +
                                                 "Uncompressing " + f.storedName +
                                                 "...\n[progress]\n\rUncompressed: 100.00%\n");
  EXPECT_TRUE(ReadFile(unpackDir / f.storedName) == source) << "the restored file differs";
  EXPECT_EQ(IsReadOnly(unpackDir / f.storedName), f.readOnly);
  // Exact equality is possible because the chosen time has an even second; the archive keeps time
  // in steps of two.
  EXPECT_EQ(ModificationTime(unpackDir / f.storedName), when);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, CorpusRoundTrip,
    testing::Values(CorpusFile{"alice29.txt", "alice29.txt", "ALICE29.TXT", 64951, "", false},
                    CorpusFile{"asyoulik.txt", "ASYOULIK.TXT", "ASYOULIK.TXT", 57180, "Kelpie", false},
                    CorpusFile{"geo.protodata", "geo.pro", "GEO.PRO", 26051, "", true},
                    CorpusFile{"html", "html", "HTML", 17555, "", false},
                    CorpusFile{"kppkn.gtb", "kppkn.gtb", "KPPKN.GTB", 44138, "12345678901234567890", false},
                    CorpusFile{"lcet10.txt", "LCET10.TXT", "LCET10.TXT", 177433, "", false},
                    CorpusFile{"paper-100k.pdf", "paper100.pdf", "PAPER100.PDF", 82472, "", true},
                    CorpusFile{"plrabn12.txt", "plrabn12.txt", "PLRABN12.TXT", 229197, "", false},
                    CorpusFile{"urls.10K", "urls.10k", "URLS.10K", 278763, "", false}),
    [](const testing::TestParamInfo<CorpusFile>& param) {
      // A test name may hold only letters, digits and underscores, so alice29.txt becomes
      // alice29_txt. The short name is used because the corpus name paper-100k.pdf also has a
      // hyphen.
      std::string name = param.param.shortName;
      for (char& c : name) {
        if (c == '.') c = '_';
      }
      return name;
    });

// Already packed data come out larger than they went in: no archive.
TEST(CorpusRoundTrip, IncompressibleFileIsRefused) {
  ScratchDir dir;
  fs::copy_file(kData / "corpus/fireworks.jpeg", dir / "FIREWORK.JPG");
  // An earlier archive of the same name shows that the refusal discards only the new output.
  WriteFile(dir / "FIREWORK.QVP", "an older archive");
  const ProgramResult run = RunQVPack(dir.Path(), {"-c", "firework.jpg"});
  EXPECT_EQ(run.exitCode, 1);
  // The source has 123093 bytes and the stream 123109, so the size shown is 123105 + 24 = 123129
  // and the compression comes out just below zero, as -0.01%.
  EXPECT_EQ(CollapseProgress(run.output), Banner() + "Compressing FIREWORK.JPG...\n[progress]\n" +
                                              Statistics(123093, 123109) + kBullet +
                                              "FIREWORK.QVP File Size Exceeds FIREWORK.JPG File Size -> Output "
                                              "File Deleted\n");
  EXPECT_EQ(ReadFile(dir / "FIREWORK.QVP"), "an older archive");
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"FIREWORK.JPG", "FIREWORK.QVP"}));
}

}  // namespace
}  // namespace qv::test
