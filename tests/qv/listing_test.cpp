// qv -l and -t: the listing's fields, JSON read back, recursion, and the
// same output and files for any number of threads.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/qv/qv_fixture.h"

namespace qv::test {
namespace {

// Splitting on runs of whitespace lets the tests compare values without fixing the column widths.
// An empty column leaves no field: the row of an archive without a password has no "P", and its
// later fields move one place down.
std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The share of the original that was saved, to one decimal: 1000 bytes coded in 250 give "75.0%",
// and a stream that grew from 2 to 7 bytes gives "-250.0%". Doubles keep the difference from
// wrapping in the second case. An original of 0 would divide by zero, so callers must pass the
// size of a file with content.
std::string Percent(double original, double coded) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * (original - coded) / original);
  return text;
}

// Three archives of one file, one per version: header sizes 48, 20 and 17.
class Drawer : public QvFixture {
 protected:
  // The fixed time given to the source is what the 2.06 row shows later as date and time. Only
  // new.QVP gets a password, as the older versions store none. A failed ASSERT here keeps the test
  // body from running on archives that were not made.
  void SetUp() override {
    text_ = Corpus("alice29.txt");
    Put("ALICE.TXT", text_, kMarch2024);
    ASSERT_EQ(Qv({"-p", "pw", "-o", "new.QVP", "ALICE.TXT"}).exitCode, 0);
    ASSERT_EQ(Qv({"--format=2.04b", "-o", "revb.QVP", "ALICE.TXT"}).exitCode, 0);
    ASSERT_EQ(Qv({"--format=2.04", "-o", "old.QVP", "ALICE.TXT"}).exitCode, 0);
  }
  // The header size must be the one of that archive's version. The subtraction is unsigned, so a
  // file shorter than its header would wrap to a huge number.
  std::uint64_t Coded(const std::string& archive, std::uint64_t header) const {
    return fs::file_size(At(archive)) - header;
  }
  std::string text_;
};

TEST_F(Drawer, ListShowsEachVersionsFields) {
  const QvResult r = Qv({"-l", "new.QVP", "revb.QVP", "old.QVP"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(Fields(lines[0]), (std::vector<std::string>{"VER", "P", "ORIGINAL", "CODED", "SAVING", "DATE", "TIME",
                                                        "ATTR", "NAME", "ARCHIVE"}));
  const std::string size = std::to_string(text_.size());
  const std::uint64_t coded = Coded("new.QVP", 48);
  // Equal coded sizes let one `coded` and one `saving` serve all three rows. The totals row shares
  // the figure too, as three times the saved bytes over three times the size is the same ratio.
  EXPECT_EQ(Coded("revb.QVP", 20), coded);  // one coded stream behind every header
  EXPECT_EQ(Coded("old.QVP", 17), coded);
  const std::string saving = Percent(static_cast<double>(text_.size()), static_cast<double>(coded));
  const std::string c = std::to_string(coded);
  EXPECT_EQ(Fields(lines[1]), (std::vector<std::string>{"2.06", "P", size, c, saving, "2024-03-05", "10:20:30", "A",
                                                        "ALICE.TXT", "new.QVP"}));
  // No password mark, dashes for date and time, and a blank attribute column that Fields drops:
  // eight fields where the 2.06 row has ten.
  EXPECT_EQ(Fields(lines[2]), (std::vector<std::string>{"2.04B", size, c, saving, "-", "-", "ALICE.TXT", "revb.QVP"}));
  EXPECT_EQ(Fields(lines[3]), (std::vector<std::string>{"2.04", size, c, saving, "-", "-", "ALICE.TXT", "old.QVP"}));
  const std::string total = std::to_string(3 * text_.size());
  EXPECT_EQ(Fields(lines[4]),
            (std::vector<std::string>{"total", total, std::to_string(3 * coded), saving, "3", "archives"}));
}

TEST_F(Drawer, JsonOfTestReadsBack) {
  // 2000 bytes keep the 48-byte header whole, so version, name and original size can still be
  // reported for an archive whose stream ends early.
  Put("cut.QVP", Get("new.QVP").substr(0, 2000));
  Put("note.txt", "not an archive");
  const QvResult r =
      Qv({"-t", "--json", "-p", "pw", "new.QVP", "revb.QVP", "old.QVP", "cut.QVP", "note.txt", "gone.QVP"});
  EXPECT_EQ(r.exitCode, 1);
  const nlohmann::json all = nlohmann::json::parse(r.out);
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.size(), 6u);
  struct Expected {
    const char* path;
    const char* version;  // nullptr: no header known
    const char* status;
    bool isProtected;
    std::uint64_t header;
  };
  const Expected expected[] = {{"new.QVP", "2.06", "ok", true, 48},
                               {"revb.QVP", "2.04B", "ok", false, 20},
                               {"old.QVP", "2.04", "ok", false, 17},
                               {"cut.QVP", "2.06", "damaged", true, 48},
                               {"note.txt", nullptr, "not an archive", false, 0},
                               {"gone.QVP", nullptr, "unreadable", false, 0}};
  for (std::size_t i = 0; i < 6; ++i) {
    const nlohmann::json& o = all[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.path);
    EXPECT_EQ(o["path"], e.path);
    EXPECT_EQ(o["status"], e.status);
    // Without a header the record needs just a null version and a reason in `detail`. The
    // `continue` also keeps the null pointer from reaching std::string below, which would be
    // undefined.
    if (e.version == nullptr) {
      EXPECT_TRUE(o["version"].is_null());
      EXPECT_TRUE(o["detail"].is_string());
      continue;
    }
    EXPECT_EQ(o["version"], e.version);
    EXPECT_EQ(o["name"], "ALICE.TXT");
    EXPECT_EQ(o["protected"], e.isProtected);
    EXPECT_EQ(o["original_size"], text_.size());
    // The coded size is what the file holds, not what a whole stream would take: for cut.QVP that
    // is 2000 - 48 = 1952.
    EXPECT_EQ(o["coded_size"], Coded(e.path, e.header));
    if (std::string(e.version) == "2.06") {
      EXPECT_EQ(o["confidence"], "sure");
      EXPECT_EQ(o["datetime"], "2024-03-05T10:20:30");
      // 32 is 0x20, the DOS archive attribute, which the listing prints as "A".
      EXPECT_EQ(o["attributes"], 32);
    } else {
      EXPECT_TRUE(o["datetime"].is_null());
      EXPECT_EQ(o["attributes"], 0);
    }
  }
  EXPECT_EQ(all[3]["detail"], "cut short");
  EXPECT_EQ(all[5]["detail"], "No such file or directory");
}

TEST_F(Drawer, TestVerboseSaysOkPerArchive) {
  const QvResult r = Qv({"-tv", "revb.QVP", "old.QVP"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "revb.QVP: OK\nold.QVP: OK\n");
}

// A tree of archives of mixed versions and other files.
class Tree : public QvFixture {
 protected:
  // The remainders by 2 and 3 are independent, so each of the two folders gets four archives of
  // each version. The sizes asked of Words run from 3000 to 3000 + 700 * 23 = 19100, which gives
  // the threads jobs of unequal length.
  void SetUp() override {
    const char* const formats[] = {"2.06", "2.04b", "2.04"};
    for (int i = 0; i < 24; ++i) {
      const std::string folder = "tree/" + std::string(i % 2 == 0 ? "a" : "b/deeper");
      const std::string name = folder + "/F" + std::to_string(i) + ".TXT";
      Put(name, Words(3000 + 700 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(i)));
      ASSERT_EQ(Qv({std::string("--format=") + formats[i % 3], "--rm", name}).exitCode, 0);
    }
    Put("tree/a/readme.txt", "not an archive");
    // The source and the whole archive stay outside tree/, so a walk of it meets the cut copy
    // alone.
    Put("CUTSRC.TXT", Words(9000, 99));
    ASSERT_EQ(Qv({"-o", "whole.QVP", "CUTSRC.TXT"}).exitCode, 0);
    Put("tree/CUT.QVP", Get("whole.QVP").substr(0, 700));
  }
};

TEST_F(Tree, RecursiveListTakesArchivesOnly) {
  const QvResult r = Qv({"-lr", "tree"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 1u + 25u + 1u);  // heading, 24 archives and the cut one, totals
  EXPECT_EQ(Fields(lines.back())[4], "25");
  EXPECT_EQ(r.out.find("readme.txt"), std::string::npos);
}

TEST_F(Tree, SameOutputAndFilesForOneOrEightThreads) {
  for (const std::vector<std::string>& op : {std::vector<std::string>{"-lr"}, {"-trv"}, {"-tr", "--json"}}) {
    std::vector<std::string> one = op, eight = op;
    one.insert(one.end(), {"-T", "1", "tree"});
    eight.insert(eight.end(), {"-T", "8", "tree"});
    const QvResult a = Qv(one), b = Qv(eight);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(a.exitCode, b.exitCode);
  }
  fs::create_directories(At("one"));
  fs::create_directories(At("eight"));
  const QvResult a = Qv({"-dr", "-T1", "-C", "one", "tree"});
  const QvResult b = Qv({"-dr", "-T8", "-C", "eight", "tree"});
  EXPECT_EQ(a.err, "qv: tree/CUT.QVP: damaged (cut short)\n");
  EXPECT_EQ(a.err, b.err);
  EXPECT_EQ(a.exitCode, 1);
  // An ASSERT, as the loop below reads each name from both folders. The cut archive writes
  // nothing, which is why 24 files are expected from 25 archives.
  ASSERT_EQ(Entries(At("one")), Entries(At("eight")));
  std::size_t files = 0;
  for (const std::string& name : Entries(At("one"))) {
    if (fs::is_directory(At("one/" + name))) continue;  // the tree below -C is kept
    ++files;
    EXPECT_TRUE(Get("one/" + name) == Get("eight/" + name)) << name;
  }
  EXPECT_EQ(files, 24u);

  // Compress: the same archives from two copies of a tree.
  for (const std::string copy : {"c1", "c8"}) {
    // The seed is the file's number and does not depend on the copy, so c1/f3.txt and c8/f3.txt
    // hold the same bytes and their archives can be compared whole, header included.
    for (int i = 0; i < 12; ++i)
      Put(copy + "/f" + std::to_string(i) + ".txt", Words(5000, static_cast<std::uint32_t>(i)));
  }
  EXPECT_EQ(Qv({"-r", "-q", "-T1", "c1"}).exitCode, 0);
  EXPECT_EQ(Qv({"-r", "-q", "-T8", "c8"}).exitCode, 0);
  for (int i = 0; i < 12; ++i) {
    const std::string name = "/f" + std::to_string(i) + ".QVP";
    EXPECT_TRUE(Get("c1" + name) == Get("c8" + name)) << name;
  }
}

TEST_F(Tree, RecursiveCompressSkipsArchivesAndLinks) {
  Put("src/x.txt", Words(4000, 1));
  Put("src/inner/y.txt", Words(4000, 2));
  // These bytes are no archive, so it is the extension that keeps recursion from compressing the
  // file.
  Put("src/already.QVP", "left alone");
  fs::create_directory_symlink(At("tree"), At("src/link"));
  const QvResult r = Qv({"-r", "src"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "qv: src/link: is a symbolic link; not followed\n");
  EXPECT_EQ(Entries(At("src")),
            (std::vector<std::string>{"already.QVP", "inner", "inner/y.QVP", "inner/y.txt", "link", "x.QVP", "x.txt"}));
  EXPECT_EQ(Get("src/already.QVP"), "left alone");
}

// -r warns of each entry that is neither a regular file nor a directory,
// in the walk's order, and neither follows a link nor opens a pipe (which
// would wait for a writer): a link to the folder above (a loop if
// followed), one to an archive beside it, one to nothing, and a pipe.
// Every operation says the same, -q as well (it keeps warnings), and ends
// with the warning status; what is a file is done as without them.
TEST_F(QvFixture, RecursionWarnsOfWhatIsNeitherAFileNorAFolderAndLeavesItAlone) {
  Put("ARC.TXT", Words(5000, 3));
  fs::create_directories(At("drawer/sub"));
  ASSERT_EQ(Qv({"-o", "drawer/ARC.QVP", "ARC.TXT"}).exitCode, 0);
  Put("drawer/notes.txt", Words(3000, 4));
  // Nothing opens the pipe for writing, so a walk that opened it for reading would hang here
  // rather than fail.
  ASSERT_EQ(::mkfifo(At("drawer/pipe").c_str(), 0600), 0);
  fs::create_directory_symlink("..", At("drawer/sub/up"));
  fs::create_symlink("ARC.QVP", At("drawer/to-arc.QVP"));
  fs::create_symlink("nowhere.txt", At("drawer/dangling.txt"));
  // Names are in sorted order with the entries of sub/ in sub's place, so the text does not depend
  // on the order in which the file system gives a folder's entries.
  const std::string warned =
      "qv: drawer/dangling.txt: is a symbolic link; not followed\n"
      "qv: drawer/pipe: not a regular file or a directory; passed over\n"
      "qv: drawer/sub/up: is a symbolic link; not followed\n"
      "qv: drawer/to-arc.QVP: is a symbolic link; not followed\n";
  const std::vector<std::string> drawer = Entries(At("drawer"));
  const std::string archive = Get("drawer/ARC.QVP");

  struct Case {
    std::vector<std::string> args;
    std::string out;                   // the folder of -C, or "" for none
    std::vector<std::string> written;  // what it holds afterwards
    std::size_t lines;                 // of standard output
  };
  // Compress takes notes.txt and passes over ARC.QVP, decompress does the reverse, and -ur must
  // leave the bytes of ARC.QVP as they were.
  const Case cases[] = {
      {{"-r", "-C", "packed"}, "packed", {"notes.QVP"}, 0},
      {{"-dr", "-C", "restored"}, "restored", {"ARC.TXT"}, 0},
      {{"-lr"}, "", {}, 2},  // the heading and ARC.QVP, once
      {{"-tr"}, "", {}, 0},
      {{"-tr", "--json"}, "", {}, 0},
      {{"-ur"}, "", {}, 0},
  };
  for (const Case& c : cases) {
    for (const bool quiet : {false, true}) {
      std::vector<std::string> args = c.args;
      if (quiet) args.push_back("-q");
      args.push_back("drawer");
      SCOPED_TRACE(::testing::PrintToString(args));
      // Each case runs twice, and outputs left by the first run would be refused in the second as
      // already existing, adding messages to `warned`.
      if (!c.out.empty()) fs::remove_all(At(c.out));
      const QvResult r = Qv(args);
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_EQ(r.err, warned);
      if (!c.out.empty()) {
        EXPECT_EQ(Entries(At(c.out)), c.written);
      }
      // Here `lines` goes unused: records are counted instead, one for each regular file,
      // notes.txt among them. The links and the pipe get a warning but no record.
      if (std::find(c.args.begin(), c.args.end(), "--json") != c.args.end()) {
        const nlohmann::json records = nlohmann::json::parse(r.out);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0]["path"], "drawer/ARC.QVP");
        EXPECT_EQ(records[1]["path"], "drawer/notes.txt");
      } else {
        EXPECT_EQ(Lines(r.out).size(), c.lines) << r.out;
      }
      EXPECT_EQ(Entries(At("drawer")), drawer);  // nothing made in the walked tree
      EXPECT_TRUE(Get("drawer/ARC.QVP") == archive);
    }
  }
}

}  // namespace
}  // namespace qv::test
