// qv on the drawer (tests/support/drawer.h): archives of every version from
// an independent writer, protected ones, one cut short, one with a flipped
// bit, files that are no archives, nested folders.  What an archivist does
// with such a drawer: restore it whole, test it, list it, inventory it with
// hashes, salvage what can be saved.
#include "tests/support/drawer.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "qv.h"
#include "qv/sha256.h"
#include "tests/qv/qv_fixture.h"
#include "tests/support/archive_builders.h"

namespace qv::test {
namespace {

const std::string kPassword(kDrawerPassword);

std::string Sha256Of(const std::string& bytes) {
  fixity::Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.HexDigest();
}

class ArchiveDrawer : public QvFixture {
 protected:
  void SetUp() override { WriteDrawer(Dir()); }
  static const DrawerItem& Item(const std::string& path) { return DrawerItemAt(path); }
  // The restored files of the sound archives, by their path below `out`.
  static std::vector<std::pair<std::string, const DrawerItem*>> RestoredTree() {
    return {{"1991/ALICE29.TXT", &Item("drawer/1991/ALICE29.QVP")},
            {"1991/ASYOULIK.TXT", &Item("drawer/1991/ASYOULIK.QVP")},
            {"1993/LCET10.TXT", &Item("drawer/1993/LCET10.QVP")},
            {"1993/PLRABN12.TXT", &Item("drawer/1993/PLRABN12.QVP")},
            {"1993/reports/q1/GEO.DAT", &Item("drawer/1993/reports/q1/GEO.QVP")},
            {"1993/reports/q1/KPPKN.GTB", &Item("drawer/1993/reports/q1/KPPKN.QVP")},
            {"misc/URLS.LST", &Item("drawer/misc/URLS.QVP")}};
  }
  nlohmann::json Json(const QvResult& r) const {
    EXPECT_FALSE(r.out.empty()) << r.err;
    return nlohmann::json::parse(r.out);
  }
};

// Restoring the drawer keeps its tree below -C; the damaged archives write
// nothing and so take no name from the sound one that stores the same file;
// folders are made only for files that are written.
TEST_F(ArchiveDrawer, RestoreKeepsTheTreeAndNoDamagedArchiveTakesAName) {
  const QvResult r = Qv({"-dr", "-p", kPassword, "-C", "out", "drawer"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "qv: drawer/misc/BROKEN.QVP: damaged (cut short)\n"
            "qv: drawer/misc/FLIPPED.QVP: damaged (match past the size)\n");
  std::vector<std::string> expected = {"1991", "1993", "1993/reports", "1993/reports/q1", "misc"};
  for (const auto& [path, item] : RestoredTree()) {
    expected.push_back(path);
    EXPECT_TRUE(Get("out/" + path) == item->stored) << path;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(At("out")), expected);
}

// Without -r the same clash lands in one folder: whichever order, the
// archive that restores is the one whose file is written.  Two sound
// archives of one name: the later in argument order is refused.
TEST_F(ArchiveDrawer, OutputClashesAreDecidedAmongFilesWritten) {
  const std::string urls = "drawer/misc/URLS.QVP";
  const std::string broken = "drawer/misc/BROKEN.QVP";
  for (const auto& order : {std::vector<std::string>{urls, broken}, std::vector<std::string>{broken, urls}}) {
    fs::remove_all(At("flat"));
    for (const char* force : {"", "-f"}) {
      std::vector<std::string> args = {"-d", "-p", kPassword, "-C", "flat"};
      if (*force != '\0') args.push_back(force);
      args.insert(args.end(), order.begin(), order.end());
      const QvResult r = Qv(args);
      EXPECT_EQ(r.exitCode, 1) << order[0] << force;
      EXPECT_EQ(r.err, "qv: " + broken + ": damaged (cut short)\n") << order[0] << force;
      EXPECT_TRUE(Get("flat/URLS.LST") == Item(urls).stored) << order[0] << force;
    }
  }
  fs::copy_file(At(urls), At("copy.QVP"));
  const QvResult twice = Qv({"-d", "-p", kPassword, "-C", "two", urls, "copy.QVP"});
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_EQ(twice.err, "qv: copy.QVP: two/URLS.LST is also the output of " + urls + "; not written twice\n");
  EXPECT_EQ(Entries(At("two")), std::vector<std::string>{"URLS.LST"});
}

TEST_F(ArchiveDrawer, NoOutputFolderWhenNothingIsRestored) {
  EXPECT_EQ(Qv({"-d", "-p", kPassword, "-C", "out/deeper", "drawer/misc/BROKEN.QVP"}).exitCode, 1);
  EXPECT_EQ(Qv({"-dr", "-C", "out", "drawer/misc/notes.txt", "drawer/misc/EMPTY.QVP"}).exitCode, 1);
  EXPECT_FALSE(Exists("out"));
}

// Standard input decompresses to standard output, as gzip's does; -o
// names a file instead.
TEST_F(ArchiveDrawer, StandardInputDecompressesToStandardOutput) {
  const DrawerItem& lcet = Item("drawer/1993/LCET10.QVP");
  const QvResult piped = Qv({"-d"}, lcet.bytes);
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_TRUE(piped.out == lcet.stored);
  const QvResult named = Qv({"-d", "-o", "lcet.txt"}, lcet.bytes);
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(named.out, "");
  EXPECT_TRUE(Get("lcet.txt") == lcet.stored);
  EXPECT_FALSE(Exists("LCET10.TXT"));
  // Hash lines would mix with the data.
  const QvResult hashed = Qv({"-d", "--sha256"}, lcet.bytes);
  EXPECT_EQ(hashed.exitCode, 1);
  EXPECT_EQ(hashed.out, "");
  EXPECT_EQ(hashed.err,
            "qv: -: --sha256 prints on standard output, which carries the data here (name a file with -o)\n");
}

// Testing and listing read protected archives without their password, so
// the damage of a protected archive shows as damage.
TEST_F(ArchiveDrawer, TestingNeedsNoPassword) {
  const QvResult r = Qv({"-tr", "drawer"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "qv: drawer/misc/BROKEN.QVP: damaged (cut short)\n"
            "qv: drawer/misc/FLIPPED.QVP: damaged (match past the size)\n");
  const QvResult wrong = Qv({"-t", "-p", "collie", "drawer/misc/URLS.QVP"});
  EXPECT_EQ(wrong.exitCode, 0) << wrong.err;
}

// On a terminal the password typed for one archive is tried first on the
// next protected one: one prompt for two archives that share it.
TEST_F(ArchiveDrawer, ATypedPasswordIsTriedOnTheNextArchive) {
  const QvResult r = RunOnTerminal(QvProgram(), {"-d", "-C", "out", "drawer/misc/URLS.QVP", "drawer/1993/PLRABN12.QVP"},
                                   Dir(), "Password for drawer/misc/URLS.QVP: ", kPassword + "\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find("Password for drawer/1993/PLRABN12.QVP"), std::string::npos) << r.out;
  EXPECT_TRUE(Get("out/PLRABN12.TXT") == Item("drawer/1993/PLRABN12.QVP").stored);
  EXPECT_TRUE(Get("out/URLS.LST") == Item("drawer/misc/URLS.QVP").stored);
}

// A listing knows an archive cut short from its header and size alone.
TEST_F(ArchiveDrawer, ListingTellsAnArchiveCutShort) {
  const QvResult r = Qv({"-l", "drawer/misc/BROKEN.QVP"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qv: drawer/misc/BROKEN.QVP: damaged (cut short)\n");
  EXPECT_EQ(r.out.find("97.2%"), std::string::npos) << r.out;
  const nlohmann::json record = Json(Qv({"-l", "--json", "drawer/misc/BROKEN.QVP"}))[0];
  EXPECT_EQ(record["status"], "damaged");
  EXPECT_EQ(record["detail"], "cut short");
  EXPECT_EQ(record["version"], "2.06");
}

// Every record has the same keys, in the same order, null where unknown;
// every file of a walk is there, archives or not; each detail is the reason
// the message gives.
TEST_F(ArchiveDrawer, JsonRecordsAreUniform) {
  for (const char* op : {"-lr", "-tr", "-dr"}) {
    SCOPED_TRACE(op);
    fs::remove_all(At("out"));
    const QvResult r = Qv({op, "--json", "-C", "out", "drawer"});
    const nlohmann::json records = Json(r);
    ASSERT_EQ(records.size(), DrawerItems().size());
    std::vector<std::string> keys;
    for (const auto& [key, value] : records[0].items()) keys.push_back(key);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const nlohmann::json& record = records[i];
      const DrawerItem& item = DrawerItems()[i];
      EXPECT_EQ(record["path"], item.path);
      std::vector<std::string> these;
      for (const auto& [key, value] : record.items()) these.push_back(key);
      EXPECT_EQ(these, keys) << item.path;
      const std::string status = record["status"];
      if (status == "ok") {
        EXPECT_TRUE(record["detail"].is_null()) << item.path;
      } else if (item.version != 0) {
        const std::string detail = record["detail"];
        const std::string reason = status == "damaged" ? "damaged (" + detail + ")" : detail;
        EXPECT_NE(r.err.find("qv: " + item.path + ": " + reason + "\n"), std::string::npos) << item.path << r.err;
      }
      if (item.version == 0) {
        EXPECT_EQ(status, "not an archive") << item.path;
        EXPECT_EQ(record["detail"], "not a QV archive") << item.path;
        EXPECT_TRUE(record["version"].is_null()) << item.path;
      }
    }
  }
}

TEST_F(ArchiveDrawer, VerboseNamesWhatIsNoArchive) {
  for (const char* op : {"-lr", "-tr"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(Qv({op, "drawer/misc"}).err.find("photo.jpg"), std::string::npos);
    const QvResult verbose = Qv({op, "-v", "drawer/misc"});
    for (const char* name : {"EMPTY.QVP", "notes.txt", "photo.jpg"}) {
      EXPECT_NE(verbose.err.find(std::string("qv: drawer/misc/") + name + ": not a QV archive; passed over\n"),
                std::string::npos)
          << verbose.err;
    }
    const QvResult named = Qv({op, "drawer/misc/notes.txt"});
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_EQ(named.err, "qv: drawer/misc/notes.txt: not a QV archive\n");
  }
}

// One saving figure: the coded stream (size prefix and bits) against the
// stored file, the same in the listing and in what -v says.
TEST_F(ArchiveDrawer, OneSavingFigure) {
  Put("two.txt", "ab");
  const QvResult made = Qv({"-v", "two.txt"});
  EXPECT_NE(made.err.find("two.txt: -250.0% -> two.QVP\n"), std::string::npos) << made.err;
  EXPECT_NE(Qv({"-l", "two.QVP"}).out.find(" -250.0% "), std::string::npos);
}

// The legacy check: archives the original programs refuse are written with
// a warning; --dos-name gives archives names that QVPack -e can be given.
TEST_F(ArchiveDrawer, LegacyCheckWarns) {
  Put("empty.dat", "");
  Put("one.dat", "x");
  Put("photo.jpg", Item("drawer/misc/photo.jpg").bytes);
  const QvResult empty = Qv({"empty.dat", "one.dat"});
  EXPECT_EQ(empty.exitCode, 2);
  EXPECT_EQ(empty.err,
            "qv: empty.dat: warning: QVPack -e refuses an archive of a file of 0 bytes (corrupt header)\n"
            "qv: one.dat: warning: QVPack -e refuses an archive of a file of 1 byte (corrupt header)\n");
  EXPECT_TRUE(Exists("empty.QVP") && Exists("one.QVP"));
  const QvResult big = Qv({"photo.jpg"});
  EXPECT_EQ(big.exitCode, 2);
  const auto archive = fs::file_size(At("photo.QVP"));
  EXPECT_EQ(big.err, "qv: photo.jpg: warning: the archive (" + std::to_string(archive) +
                         " bytes) is larger than the file (123093 bytes); QVPack -c does not keep such an archive\n");
  // QVPack -e agrees with each warning.
  EXPECT_NE(Original("QVPack", {"-e", "empty.QVP"}).exitCode, 0);
}

TEST_F(ArchiveDrawer, DosNamesForArchives) {
  Put("docs/my report.txt", Words(3000, 1));
  Put("docs/report.final.v2.txt", Words(3000, 2));
  const QvResult r = Qv({"--dos-name", "docs/my report.txt", "docs/report.final.v2.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Exists("docs/MY_REPOR.QVP"));
  EXPECT_TRUE(Exists("docs/REPORT_F.QVP"));
  fs::create_directories(At("legacy"));
  fs::copy_file(At("docs/MY_REPOR.QVP"), At("legacy/MY_REPOR.QVP"));
  const QvResult restored = Original("QVPack", {"-e", "MY_REPOR.QVP"}, At("legacy"));
  EXPECT_EQ(restored.exitCode, 0) << restored.out;
  EXPECT_TRUE(Get("legacy/MY_REPOR.TXT") == Get("docs/my report.txt"));
}

// A downgrade that would lose the password is refused unless asked for.
TEST_F(ArchiveDrawer, DowngradeKeepsThePasswordUnlessToldToDropIt) {
  fs::copy_file(At("drawer/misc/URLS.QVP"), At("URLS.QVP"));
  const std::string before = Get("URLS.QVP");
  const QvResult refused = Qv({"-u", "--format=2.04", "-p", kPassword, "URLS.QVP"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(
      refused.err,
      "qv: URLS.QVP: version 2.04 holds no password, so the downgrade would drop it (--drop-password drops it)\n");
  EXPECT_TRUE(Get("URLS.QVP") == before);
  const QvResult dropped = Qv({"-u", "--format=2.04", "-p", kPassword, "--drop-password", "URLS.QVP"});
  EXPECT_EQ(dropped.exitCode, 0) << dropped.err;
  const nlohmann::json record = Json(Qv({"-l", "--json", "URLS.QVP"}))[0];
  EXPECT_EQ(record["version"], "2.04");
  EXPECT_EQ(record["protected"], false);
}

// Fixity: the inventory of -t names each stored file where -d restores it,
// with its SHA-256; sha256sum -c checks the restored files against it, and
// catches a changed byte that -t (the format has no checksum) cannot.
TEST_F(ArchiveDrawer, InventoryWithHashesChecksRestoredFiles) {
  const QvResult inventory = Qv({"-tr", "-C", "out", "--sha256", "drawer"});
  EXPECT_EQ(inventory.exitCode, 1);  // the two damaged archives
  std::string expected;
  for (const auto& [path, item] : RestoredTree()) expected += Sha256Of(item->stored) + "  out/" + path + "\n";
  EXPECT_EQ(inventory.out, expected);
  const QvResult restore = Qv({"-dr", "-p", kPassword, "-C", "out", "--sha256", "drawer"});
  EXPECT_EQ(restore.out, expected);
  Put("inventory.sha256", inventory.out);
  const QvResult checked = RunWithInput("/usr/bin/env", {"sha256sum", "-c", "--quiet", "inventory.sha256"}, Dir());
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;

  // A flipped bit that decodes: -t passes it, the hash tells.
  std::string flipped = Item("drawer/1993/LCET10.QVP").bytes;
  flipped[1000] = static_cast<char>(flipped[1000] ^ 0x10);
  Put("drawer/1993/LCET10.QVP", flipped);
  const QvResult again = Qv({"-t", "--sha256", "-C", "out", "drawer/1993/LCET10.QVP"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out, Sha256Of(Item("drawer/1993/LCET10.QVP").stored) + "  out/1993/LCET10.TXT\n");

  Put("notes.txt", "a shelf list\n");
  EXPECT_EQ(Qv({"--sha256", "-f", "notes.txt"}).out, Sha256Of("a shelf list\n") + "  notes.txt\n");
}

TEST_F(ArchiveDrawer, JsonRecordsCarryTheStoredFilesHash) {
  const nlohmann::json tested = Json(Qv({"-t", "--json", "drawer/1993/PLRABN12.QVP", "drawer/misc/BROKEN.QVP"}));
  EXPECT_EQ(tested[0]["sha256"], Sha256Of(Item("drawer/1993/PLRABN12.QVP").stored));
  EXPECT_TRUE(tested[1]["sha256"].is_null());
  const nlohmann::json restored = Json(Qv({"-d", "--json", "-p", kPassword, "-C", "out", "drawer/1993/PLRABN12.QVP"}));
  EXPECT_EQ(restored[0]["sha256"], tested[0]["sha256"]);
  EXPECT_EQ(restored[0]["output"], "out/PLRABN12.TXT");
  Put("notes.txt", "a shelf list\n");
  const nlohmann::json packed = Json(Qv({"--json", "notes.txt"}));
  EXPECT_EQ(packed[0]["sha256"], Sha256Of("a shelf list\n"));
  EXPECT_EQ(packed[0]["output"], "notes.QVP");
  EXPECT_EQ(packed[0]["name"], "NOTES.TXT");
}

// Salvage keeps what decoded before the damage, staged and renamed as any
// output, and says how much; the library reports the same prefix.
TEST_F(ArchiveDrawer, SalvageKeepsTheDecodedPrefix) {
  const DrawerItem& broken = Item("drawer/misc/BROKEN.QVP");
  std::vector<char> out(broken.stored.size());
  std::size_t kept = 0;
  qv_archive_info info{};
  ASSERT_EQ(qv_archive_extract(broken.bytes.data(), broken.bytes.size(), kPassword.c_str(), out.data(), out.size(),
                               &kept, &info),
            QV_DAMAGED);
  ASSERT_GT(kept, 0u);

  EXPECT_EQ(Qv({"-d", "-p", kPassword, "-C", "plain", "drawer/misc/BROKEN.QVP"}).exitCode, 1);
  EXPECT_FALSE(Exists("plain"));
  const QvResult r = Qv({"-d", "--salvage", "-p", kPassword, "-C", "out", "drawer/misc/BROKEN.QVP"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qv: drawer/misc/BROKEN.QVP: damaged (cut short): kept the first " + std::to_string(kept) +
                       " of 702087 bytes\n");
  EXPECT_TRUE(Get("out/URLS.LST") == broken.stored.substr(0, kept));
  EXPECT_EQ(Entries(At("out")), std::vector<std::string>{"URLS.LST"});

  const QvResult flipped = Qv({"-d", "--salvage", "-C", "out", "drawer/misc/FLIPPED.QVP"});
  EXPECT_EQ(flipped.exitCode, 1);
  EXPECT_EQ(flipped.err.rfind("qv: drawer/misc/FLIPPED.QVP: damaged (match past the size): kept the first ", 0), 0u)
      << flipped.err;
  EXPECT_TRUE(Exists("out/INDEX.HTM"));
}

// Names are padded by what they show, not by their bytes: a stored name
// with a letter outside ASCII keeps the next column in place.
TEST_F(ArchiveDrawer, ListingPadsNamesByWidth) {
  const std::string abc("\x03\x00\x00\x00\xf6\xfb\xbd\xe0", 8);
  Fields206 accented;
  accented.storedName = "CAF\x82.TXT";  // CP437 0x82 is e with an acute accent
  Fields206 plain;
  plain.storedName = "CAFE.TXT";
  Put("A.QVP", Archive206(accented, abc));
  Put("B.QVP", Archive206(plain, abc));
  const QvResult r = Qv({"-l", "A.QVP", "B.QVP"});
  std::vector<std::string> lines;
  std::istringstream text(r.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u) << r.out;
  auto columnOf = [](const std::string& line, const std::string& what) {
    const std::size_t at = line.find(what);
    std::size_t shown = 0;
    for (std::size_t i = 0; i < at; ++i) shown += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 ? 1 : 0;
    return shown;
  };
  EXPECT_EQ(columnOf(lines[1], "A.QVP"), columnOf(lines[2], "B.QVP")) << r.out;
}

}  // namespace
}  // namespace qv::test
