// qv end to end: archives of every version restored, the options that
// decide where files go, byte identity with the original programs, and the
// upgrade checked by QVPack -e.
#include <sys/stat.h>

#include "tests/qv/qv_fixture.h"

namespace qv::test {
namespace {

unsigned Umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// ----- every corpus file, every version -------------------------------------

class CorpusEveryVersion : public QvFixture, public ::testing::WithParamInterface<const char*> {};

// 2.06 as QVPack -c makes it (or qv where QVPack keeps no archive because it
// would be longer than the file), 2.04 Rev B as QVRev204B makes it from a
// 2.04 archive, and 2.04 as qv makes it: qv -d restores each.
TEST_P(CorpusEveryVersion, RestoresTheFile) {
  const std::string original = Corpus(GetParam());
  for (const std::string folder : {"v206", "v204", "v204b"}) fs::create_directories(At(folder));
  Put("v206/FILE.DAT", original);
  Put("v204/FILE.DAT", original);
  ASSERT_EQ(Qv({"--format=2.04", "v204/FILE.DAT"}).exitCode, 0);
  fs::copy_file(At("v204/FILE.QVP"), At("v204b/OLD.QVP"));  // the converter reads 12 characters of a name
  ASSERT_EQ(Original("QVRev204B", {"OLD.QVP", "FILE.QVP"}, At("v204b")).exitCode, 0);
  if (Original("QVPack", {"-c", "FILE.DAT"}, At("v206")).exitCode != 0) {
    ASSERT_EQ(Qv({"v206/FILE.DAT"}).exitCode, 2);  // written, with the legacy check's warning
  }
  for (const std::string folder : {"v206", "v204", "v204b"}) {
    SCOPED_TRACE(folder);
    const QvResult restore = Qv({"-d", "-C", folder + "/out", folder + "/FILE.QVP"});
    ASSERT_EQ(restore.exitCode, 0) << restore.err;
    EXPECT_EQ(restore.err, "");
    EXPECT_TRUE(Get(folder + "/out/FILE.DAT") == original);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusEveryVersion,
                         ::testing::Values("alice29.txt", "asyoulik.txt", "fireworks.jpeg", "geo.protodata", "html",
                                           "kppkn.gtb", "lcet10.txt", "paper-100k.pdf", "plrabn12.txt", "urls.10K"));

// ----- where files go ------------------------------------------------------------

struct PlacementCase {
  const char* label;
  std::vector<std::string> compress;    // options before the file
  std::string archive;                  // where the archive must be
  std::vector<std::string> decompress;  // options before the archive
  std::string restored;                 // where the file must come back
  bool keepsTime;                       // 2.06: the file's own time; older: the archive's
};

class Placement : public QvFixture, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(Placement, CompressesAndRestores) {
  const PlacementCase& c = GetParam();
  const std::string text = Words(30000, 7);
  Put("notes.txt", text, kMarch2024);
  fs::create_directories(At("out"));
  fs::create_directories(At("back"));

  std::vector<std::string> args = c.compress;
  args.push_back("notes.txt");
  const QvResult packed = Qv(args);
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  EXPECT_EQ(packed.out, "");
  ASSERT_TRUE(Exists(c.archive));
  SetTime(c.archive, kNovember2019);

  args = c.decompress;
  args.push_back(c.archive);
  const QvResult restored = Qv(args);
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  ASSERT_TRUE(Exists(c.restored));
  EXPECT_TRUE(Get(c.restored) == text);
  EXPECT_EQ(MTime(c.restored), c.keepsTime ? kMarch2024 : kNovember2019);
  EXPECT_EQ(Mode(c.restored), 0666u & ~Umask());
  EXPECT_TRUE(Exists("notes.txt"));  // inputs are kept
  EXPECT_TRUE(Exists(c.archive));
}

INSTANTIATE_TEST_SUITE_P(
    Options, Placement,
    ::testing::Values(
        PlacementCase{"beside", {}, "notes.QVP", {"-d"}, "NOTES.TXT", true},
        PlacementCase{"password", {"-p", "kelpie"}, "notes.QVP", {"-d", "-p", "kelpie"}, "NOTES.TXT", true},
        PlacementCase{"revb", {"--format=2.04b"}, "notes.QVP", {"-x"}, "NOTES.TXT", false},
        PlacementCase{"v204", {"--format", "2.04"}, "notes.QVP", {"--extract"}, "NOTES.TXT", false},
        PlacementCase{"directory", {"-C", "out"}, "out/notes.QVP", {"-d", "-C", "back"}, "back/NOTES.TXT", true},
        PlacementCase{"output", {"-o", "x.qvp"}, "x.qvp", {"-do", "back/mine.txt"}, "back/mine.txt", true},
        PlacementCase{"name", {"--name=Brief.doc"}, "notes.QVP", {"-d"}, "BRIEF.DOC", true},
        PlacementCase{"threads", {"-T", "4", "-z"}, "notes.QVP", {"-dT4"}, "NOTES.TXT", true}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(QvFixture, ReadOnlyFilesComeBackReadOnly) {
  Put("ro.txt", Words(5000, 3));
  fs::permissions(At("ro.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(Qv({"ro.txt"}).exitCode, 0);
  ASSERT_EQ(Qv({"-d", "-C", "new/out", "ro.QVP"}).exitCode, 0);  // -C makes its directory
  EXPECT_EQ(Mode("new/out/RO.TXT"), 0444u & ~Umask());
}

TEST_F(QvFixture, RemoveOptionRemovesInputsOnlyAfterSuccess) {
  const std::string text = Words(8000, 11);
  Put("a.txt", text);
  ASSERT_EQ(Qv({"--rm", "a.txt"}).exitCode, 0);
  EXPECT_FALSE(Exists("a.txt"));
  ASSERT_EQ(Qv({"-d", "--rm", "a.QVP"}).exitCode, 0);
  EXPECT_FALSE(Exists("a.QVP"));
  EXPECT_TRUE(Get("A.TXT") == text);
  // A refused output keeps the input.
  Put("b.txt", text);
  Put("b.QVP", "older");
  EXPECT_EQ(Qv({"--rm", "b.txt"}).exitCode, 1);
  EXPECT_TRUE(Exists("b.txt"));
  EXPECT_EQ(Get("b.QVP"), "older");
}

// ----- byte identity with the original programs -------------------------------

struct IdentityCase {
  const char* label;
  const char* fileName;  // as it lies in the directory
  const char* password;  // "" for none
  bool readOnly;
};

class SameBytesAsQVPack : public QvFixture, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(SameBytesAsQVPack, ForTheSameFileNamePasswordAttributesAndTime) {
  const IdentityCase& c = GetParam();
  const std::string text = Corpus("alice29.txt");
  for (const std::string side : {"qvpack", "qv"}) {
    Put(side + "/" + c.fileName, text, kNovember2019);
    if (c.readOnly) fs::permissions(At(side + "/" + c.fileName), fs::perms::owner_read | fs::perms::group_read);
  }
  std::vector<std::string> packArgs{"-c", c.fileName};
  std::vector<std::string> qvArgs{c.fileName};
  if (*c.password != '\0') {
    packArgs.insert(packArgs.end(), {"-t", c.password});
    qvArgs.insert(qvArgs.begin(), {"-p", c.password});
  }
  ASSERT_EQ(Original("QVPack", packArgs, At("qvpack")).exitCode, 0);
  const QvResult made = QvIn(At("qv"), qvArgs);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // QVPack names the archive in capitals, qv keeps the file's own stem.
  const std::string stem = fs::path(c.fileName).stem().string();
  std::string upper = stem;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(Get("qvpack/" + upper + ".QVP") == Get("qv/" + stem + ".QVP"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameBytesAsQVPack,
    ::testing::Values(IdentityCase{"plain", "ALICE.TXT", "", false}, IdentityCase{"lower_case", "alice.txt", "", false},
                      IdentityCase{"password_read_only", "ALICE.TXT", "kelpie", true},
                      IdentityCase{"long_password", "ALICE.TXT", "abcdefghijklmnopqrstuvwxyz", false}),
    [](const auto& param) { return std::string(param.param.label); });

// One file gets the threads for its match finder: the same archive for any
// number of them.
TEST_F(QvFixture, OneFileSameArchiveForAnyThreads) {
  const std::string text = Corpus("plrabn12.txt") + Corpus("lcet10.txt");
  for (const std::string threads : {"1", "2", "8"}) {
    Put("t" + threads + "/BOOKS.TXT", text);
    ASSERT_EQ(QvIn(At("t" + threads), {"-T", threads, "BOOKS.TXT"}).exitCode, 0);
  }
  EXPECT_TRUE(Get("t1/BOOKS.QVP") == Get("t2/BOOKS.QVP"));
  EXPECT_TRUE(Get("t1/BOOKS.QVP") == Get("t8/BOOKS.QVP"));
  fs::remove(At("t8/BOOKS.TXT"));
  ASSERT_EQ(Original("QVPack", {"-e", "BOOKS.QVP"}, At("t8")).exitCode, 0);
  EXPECT_TRUE(Get("t8/BOOKS.TXT") == text);
}

TEST_F(QvFixture, RevBSameBytesAsQVRev204B) {
  const std::string text = Corpus("asyoulik.txt");
  Put("old/PLAY.TXT", text);
  Put("new/PLAY.TXT", text);
  fs::create_directories(At("conv"));
  ASSERT_EQ(QvIn(At("old"), {"--format=2.04", "PLAY.TXT"}).exitCode, 0);
  fs::copy_file(At("old/PLAY.QVP"), At("conv/OLD.QVP"));
  ASSERT_EQ(Original("QVRev204B", {"OLD.QVP", "PLAY.QVP"}, At("conv")).exitCode, 0);
  ASSERT_EQ(QvIn(At("new"), {"--format=2.04b", "PLAY.TXT"}).exitCode, 0);
  EXPECT_TRUE(Get("conv/PLAY.QVP") == Get("new/PLAY.QVP"));
}

// ----- upgrade ---------------------------------------------------------------------

class UpgradeFrom : public QvFixture, public ::testing::WithParamInterface<const char*> {};

// The upgraded archive is what qv makes of the file directly (the archive's
// time becomes the file's), and QVPack -e restores it.
TEST_P(UpgradeFrom, OlderVersionBecomesWhatQVPackReads) {
  const std::string text = Corpus("lcet10.txt");
  Put("up/DATA.TXT", text);
  ASSERT_EQ(QvIn(At("up"), {std::string("--format=") + GetParam(), "DATA.TXT"}).exitCode, 0);
  fs::remove(At("up/DATA.TXT"));
  SetTime("up/DATA.QVP", kNovember2019);

  const QvResult upgraded = QvIn(At("up"), {"-u", "DATA.QVP"});
  ASSERT_EQ(upgraded.exitCode, 0) << upgraded.err;
  EXPECT_EQ(Entries(At("up")), std::vector<std::string>{"DATA.QVP"});  // nothing left beside it

  Put("direct/DATA.TXT", text, kNovember2019);
  ASSERT_EQ(QvIn(At("direct"), {"DATA.TXT"}).exitCode, 0);
  EXPECT_TRUE(Get("up/DATA.QVP") == Get("direct/DATA.QVP"));

  const QvResult extracted = Original("QVPack", {"-e", "DATA.QVP"}, At("up"));
  ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_TRUE(Get("up/DATA.TXT") == text);
}

INSTANTIATE_TEST_SUITE_P(Versions, UpgradeFrom, ::testing::Values("2.04", "2.04b"));

TEST_F(QvFixture, UpgradeToAnOlderVersionForOldSystems) {
  const std::string text = Words(40000, 5);
  Put("DOC.TXT", text);
  ASSERT_EQ(Qv({"-p", "pw", "DOC.TXT"}).exitCode, 0);
  const std::string protectedArchive = Get("DOC.QVP");
  const QvResult refused = Qv({"-u", "--format=2.04", "-p", "pw", "DOC.QVP"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err,
            "qv: DOC.QVP: version 2.04 holds no password, so the downgrade would drop it (--drop-password drops it)\n");
  EXPECT_TRUE(Get("DOC.QVP") == protectedArchive);
  const QvResult withoutPassword = Qv({"-u", "--format=2.04", "--drop-password", "DOC.QVP"});
  EXPECT_EQ(withoutPassword.err, "qv: DOC.QVP: password required\n");
  EXPECT_TRUE(Get("DOC.QVP") == protectedArchive);

  ASSERT_EQ(Qv({"-u", "--format=2.04", "-p", "pw", "--drop-password", "DOC.QVP"}).exitCode, 0);
  // The 2.04 archive climbs back through both converters and opens in QVPack.
  fs::remove(At("DOC.TXT"));
  ASSERT_EQ(Original("QVRev204B", {"DOC.QVP", "STEP.QVP"}).exitCode, 0);
  fs::remove(At("DOC.TXT"));
  ASSERT_EQ(Original("QVRev206", {"STEP.QVP", "NEW.QVP"}).exitCode, 0);
  fs::remove(At("DOC.TXT"));
  ASSERT_EQ(Original("QVPack", {"-e", "NEW.QVP"}).exitCode, 0);
  EXPECT_TRUE(Get("DOC.TXT") == text);
}

TEST_F(QvFixture, UpgradeLeavesCurrentAndBrokenArchivesAlone) {
  Put("A.TXT", Words(9000, 1));
  ASSERT_EQ(Qv({"A.TXT"}).exitCode, 0);
  const std::string current = Get("A.QVP");
  EXPECT_EQ(Qv({"-u", "A.QVP"}).exitCode, 0);
  EXPECT_TRUE(Get("A.QVP") == current);

  ASSERT_EQ(Qv({"--format=2.04b", "-o", "B.QVP", "A.TXT"}).exitCode, 0);
  const std::string cut = Get("B.QVP").substr(0, 300);
  Put("B.QVP", cut);
  const QvResult damaged = Qv({"-u", "B.QVP"});
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_EQ(damaged.err, "qv: B.QVP: damaged (cut short)\n");
  EXPECT_EQ(Get("B.QVP"), cut);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"A.QVP", "A.TXT", "B.QVP"}));
}

}  // namespace
}  // namespace qv::test
