// Identification outside qv: the magic file for file(1) and the
// shared-mime-info package, tried with the system's own tools on the drawer
// (archives of every version from an independent writer, and files that are
// not archives) and on headers at the edges of each rule.  A tool that is
// not installed skips its tests, naming the tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builders.h"
#include "tests/support/drawer.h"
#include "tests/support/run_program.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Both rule files are read from the folder the build passes in QV_IDENTIFY_DIR, so the tests judge
// those files and not copies installed on the system.
const fs::path kMagic = fs::path(QV_IDENTIFY_DIR) / "qv.magic";
const fs::path kMimePackage = fs::path(QV_IDENTIFY_DIR) / "qv-archive.xml";

// Searches PATH from left to right and returns the first entry holding an executable of that name,
// or an empty path, which the callers take as "not installed" and turn into a skip.
fs::path OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // With "/usr/bin:/bin" (13 characters) the first round ends at 8 and the second starts at 9;
  // there find gives npos, min makes that 13, and start becomes 14, which ends the loop. The <=
  // lets an empty last entry, as after a closing colon, have its round too.
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// The tools end their answer with a newline, and the tests compare whole strings, so the tail has
// to go first.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class Identification : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running, so the tests can rely on file_ being set
  // and the drawer being written.
  void SetUp() override {
    file_ = OnPath("file");
    if (file_.empty()) GTEST_SKIP() << "file(1) is not installed";
    WriteDrawer(scratch_.Path());
  }
  // What `file -b -m qv.magic` says (or with --mime-type).
  std::string FileSays(const fs::path& path, bool mimeType = false) const {
    // -m puts qv.magic in place of the system's own rules, so no other magic file can supply or
    // hide an answer; -b leaves out the file name, which would otherwise start the output.
    std::vector<std::string> args = {"-b", "-m", kMagic.string()};
    if (mimeType) args.push_back("--mime-type");
    args.push_back(path.string());
    return Trimmed(RunProgram(file_, args, scratch_.Path()).output);
  }
  // Returns the path so that a call can stand inside FileSays. A later Put with the same name
  // reuses the path, so each answer must be read before the next Put.
  fs::path Put(const std::string& name, const std::string& bytes) const {
    WriteFile(scratch_.Path() / name, bytes);
    return scratch_.Path() / name;
  }

  fs::path file_;
  // Holds the drawer and the files made by Put, and is the folder the tools run in.
  ScratchDir scratch_;
};

struct Expected {
  const char* path;
  const char* says;
};

// With only qv.magic loaded a JPEG is plain "data"; "empty" and "ASCII text" come from checks
// built into file(1), which must still get their turn when no rule matches.
TEST_F(Identification, DrawerByVersion) {
  const Expected cases[] = {
      {"drawer/1991/ALICE29.QVP",
       "QV archive, version 2.04 (no signature), stored file \"ALICE29.TXT\", 152089 bytes stored"},
      {"drawer/1991/ASYOULIK.QVP", "QV archive, version 2.04 Rev B, stored file \"ASYOULIK.TXT\", 125179 bytes stored"},
      {"drawer/1993/LCET10.QVP", "QV archive, version 2.06, 426754 bytes stored"},
      {"drawer/1993/PLRABN12.QVP", "QV archive, version 2.06, 481861 bytes stored, password-protected"},
      {"drawer/1993/reports/q1/KPPKN.QVP",
       "QV archive, version 2.04 (no signature), stored file \"KPPKN.GTB\", 184320 bytes stored"},
      {"drawer/misc/BROKEN.QVP", "QV archive, version 2.06, 702087 bytes stored, password-protected"},
      {"drawer/misc/FLIPPED.QVP", "QV archive, version 2.06, 102400 bytes stored"},
      {"drawer/misc/EMPTY.QVP", "empty"},
      {"drawer/misc/notes.txt", "ASCII text"},
      {"drawer/misc/photo.jpg", "data"},
  };
  for (const Expected& c : cases) EXPECT_EQ(FileSays(scratch_.Path() / c.path), c.says) << c.path;
}

TEST_F(Identification, MimeTypeOfArchivesOnly) {
  for (const DrawerItem& item : DrawerItems()) {
    const std::string type = FileSays(scratch_.Path() / item.path, true);
    // Version 0 marks a drawer item that is no archive.
    if (item.version != 0) {
      EXPECT_EQ(type, "application/x-qv-archive") << item.path;
    } else {
      EXPECT_NE(type, "application/x-qv-archive") << item.path;
    }
  }
}

// Headers at the edges: a 2.04 name that spells a signature, the smallest
// archives, size prefixes the coded bytes cannot carry, cut and odd
// headers with a signature, and the password test of 2.06.
TEST_F(Identification, EdgesOfEachRule) {
  // A little-endian size of 3, then four coded bytes. The length 8 is given because the literal
  // holds NULs, at the first of which a plain C string would end.
  const std::string abc("\x03\x00\x00\x00\xf6\xfb\xbd\xe0", 8);  // "abc" coded
  const std::string empty("\x00\x00\x00\x00", 4);
  // Takes the archive by value, so the edit stays in this row's copy; the offset must lie inside
  // it.
  auto with = [](std::string archive, std::size_t at, char byte) {
    archive[at] = byte;
    return archive;
  };
  // The prefix 40 42 0F 00 is 0x000F4240, or 1000000 bytes, with only 100 behind it.
  const std::string big = Archive204("BIG.DAT", std::string("\x40\x42\x0f\x00", 4) + std::string(100, 'x'));
  // A password of one blank counts as none, while a blank followed by anything is a password; the
  // last two rows hold the rule to both.
  Fields206 blank;
  blank.password = " ";
  Fields206 blankThenMore;
  blankThenMore.password = " x";
  // Offsets used by the rows: a 2.04 header takes 17 bytes, so byte 20 is the top byte of the size
  // prefix and 0x80 there makes it negative. A Rev B header takes 20, so 24 bytes end just after
  // the prefix. In 2.06 byte 4 is the length of the stored name, and the size starts at byte 44,
  // so a cut at 30 leaves only the version to report.
  const struct {
    const char* label;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"2.04 named QV", Archive204("QV", abc),
       "QV archive, version 2.04 (no signature), stored file \"QV\", 3 bytes stored"},
      {"2.04 named QV2", Archive204("QV2", abc),
       "QV archive, version 2.04 (no signature), stored file \"QV2\", 3 bytes stored"},
      {"2.04 of an empty file", Archive204("E.TXT", empty),
       "QV archive, version 2.04 (no signature), stored file \"E.TXT\", 0 bytes stored"},
      {"2.04 of 0 bytes with more behind", Archive204("E.TXT", empty + "x"), "data"},
      {"2.04 far too short for its size", big, "data"},
      {"2.04 far too long for its size", Archive204("ABC.TXT", abc + std::string(40, 'x')), "data"},
      {"2.04 name with a control byte", Archive204("A\x01.TXT", abc), "data"},
      {"2.04 name of a blank", Archive204(" ", abc), "data"},
      {"2.04 name ending in a directory", Archive204("DIR\\", abc), "data"},
      {"2.04 negative size", with(Archive204("ABC.TXT", abc), 20, '\x80'), "data"},
      {"Rev B cut after its prefix", Archive204B("ABC.TXT", abc).substr(0, 24),
       "QV archive, version 2.04 Rev B, stored file \"ABC.TXT\", 3 bytes stored"},
      {"Rev B with a control byte in its name", Archive204B("A\x01.TXT", abc),
       "QV archive, version 2.04 Rev B, stored file \"A\\001.TXT\", 3 bytes stored"},
      {"2.06 cut inside its header", Archive206({}, abc).substr(0, 30), "QV archive, version 2.06"},
      {"2.06 with an empty name", with(Archive206({}, abc), 4, '\0'), "data"},
      {"2.06 with a blank password", Archive206(blank, abc), "QV archive, version 2.06, 3 bytes stored"},
      {"2.06 with a blank and more", Archive206(blankThenMore, abc),
       "QV archive, version 2.06, 3 bytes stored, password-protected"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileSays(Put("case.bin", c.bytes)), c.says) << c.label;
}

// shared-mime-info: the package compiled by update-mime-database into a
// staged data folder, and asked through xdg-mime with only that folder.
TEST_F(Identification, MimeDatabaseInAStagedPrefix) {
  const fs::path update = OnPath("update-mime-database");
  const fs::path query = OnPath("xdg-mime");
  if (update.empty()) GTEST_SKIP() << "update-mime-database (shared-mime-info) is not installed";
  if (query.empty()) GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
  // Outside a desktop xdg-mime asks mimetype, which reads the database, or
  // else file(1), which does not.
  if (OnPath("mimetype").empty())
    GTEST_SKIP() << "mimetype (libfile-mimeinfo-perl), which xdg-mime asks, is not installed";
  // update-mime-database is given the mime folder and reads the packages folder inside it, so the
  // package must be in place before the run.
  const fs::path share = scratch_.Path() / "share";
  fs::create_directories(share / "mime" / "packages");
  fs::copy_file(kMimePackage, share / "mime" / "packages" / "qv-archive.xml");
  // Without a compiled database the answers below would mean nothing, so a failure ends the test
  // here.
  ASSERT_EQ(RunProgram(update, {(share / "mime").string()}, scratch_.Path()).exitCode, 0);

  RunSettings settings;
  // Both variables name the staged folder, since either one left alone could bring in the
  // databases of the user or the system.
  settings.environment = {{"XDG_DATA_HOME", share.string()},
                          {"XDG_DATA_DIRS", share.string()},
                          {"XDG_CURRENT_DESKTOP", std::nullopt},
                          {"DISPLAY", std::nullopt}};
  auto typeOf = [&](const fs::path& path) {
    return Trimmed(RunProgram(query, {"query", "filetype", path.string()}, scratch_.Path(), settings).output);
  };
  const std::string abc("\x03\x00\x00\x00\xf6\xfb\xbd\xe0", 8);
  // 2.04 has no signature, so only its file name can give it away. Stored as "QV2" it starts with
  // 3, Q, V, 2 just like 2.06, but a zero follows where 2.06 has the length of its name; under a
  // .bin name it must not pass for an archive.
  const struct {
    const char* label;
    fs::path path;
    bool isArchive;
  } cases[] = {
      {"2.06 by its name", scratch_.Path() / "drawer/1993/LCET10.QVP", true},
      {"2.06 by its signature", Put("renamed.dat", DrawerItemAt("drawer/1993/LCET10.QVP").bytes), true},
      {"Rev B by its signature", Put("revb.bin", DrawerItemAt("drawer/1991/ASYOULIK.QVP").bytes), true},
      {"2.04 by its name, upper case", scratch_.Path() / "drawer/1991/ALICE29.QVP", true},
      {"2.04 by its name, lower case", Put("alice29.qvp", DrawerItemAt("drawer/1991/ALICE29.QVP").bytes), true},
      {"2.04 named QV2 is no 2.06", Put("qv2.bin", Archive204("QV2", abc)), false},
      {"text", scratch_.Path() / "drawer/misc/notes.txt", false},
      {"JPEG", scratch_.Path() / "drawer/misc/photo.jpg", false},
  };
  for (const auto& c : cases) {
    const std::string type = typeOf(c.path);
    if (c.isArchive) {
      EXPECT_EQ(type, "application/x-qv-archive") << c.label;
    } else {
      EXPECT_NE(type, "application/x-qv-archive") << c.label;
      // An empty answer would also differ from the archive type, so a query that failed must not
      // pass as a "no".
      EXPECT_FALSE(type.empty()) << c.label;
    }
  }
}

}  // namespace
}  // namespace qv::test
