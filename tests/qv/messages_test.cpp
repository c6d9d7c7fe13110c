// qv's messages and exit statuses: each error path with its exact text,
// overwrite refusal, the other files going on after an error, warnings.
#include <unistd.h>

#include "tests/qv/qv_fixture.h"

namespace qv::test {
namespace {

// `label` becomes part of the test's name, so it must be unique in the table and made of letters,
// digits and underscores. `err` is compared whole, final newline included, so one changed word in
// a message fails its case.
struct MessageCase {
  const char* label;
  std::vector<std::string> args;
  int exitCode;
  std::string err;  // standard error, exactly
};

// The scratch directory of every case holds: notes.txt (text), plain.txt
// (not an archive), sub/ (a directory), LOCKED.QVP (protected by
// "kelpie"), CUT.QVP (an archive cut short), OPEN.QVP (sound).
class Messages : public QvFixture, public ::testing::WithParamInterface<MessageCase> {
 protected:
  // Runs anew for each case, so no case depends on what another wrote. CUT.QVP keeps 900 bytes of
  // the unprotected archive, well past its 48-byte header: it is still recognised as an archive,
  // and is reported as cut short.
  void SetUp() override {
    Put("notes.txt", Words(20000, 2));
    Put("plain.txt", "just some text, no archive\n");
    fs::create_directories(At("sub"));
    ASSERT_EQ(Qv({"-p", "kelpie", "-o", "LOCKED.QVP", "notes.txt"}).exitCode, 0);
    ASSERT_EQ(Qv({"-o", "OPEN.QVP", "notes.txt"}).exitCode, 0);
    Put("CUT.QVP", Get("OPEN.QVP").substr(0, 900));
  }
};

// Standard output must stay empty in every case, also in the one that succeeds: -t without -v says
// nothing about a sound archive.
TEST_P(Messages, ExactTextAndStatus) {
  const MessageCase& c = GetParam();
  const QvResult r = Qv(c.args);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.out, "");
}

// Ends the messages about a wrong command line and is absent from those about a file. Being a
// plain pointer, it cannot be added to a literal, so the cases wrap the literal in std::string
// first.
const char* const kTry = "Try 'qv --help' for more information.\n";

// The wrong password differs from the right one in the case of one letter, so it also shows that
// case counts. errors_do_not_stop puts the sound archive between two bad ones and expects both
// messages, in argument order. In missing_value -o comes last so that nothing is left for it to
// take as its value.
INSTANTIATE_TEST_SUITE_P(
    Paths, Messages,
    ::testing::Values(
        MessageCase{"missing", {"nothere.txt"}, 1, "qv: nothere.txt: No such file or directory\n"},
        MessageCase{"directory", {"sub"}, 1, "qv: sub: Is a directory\n"},
        MessageCase{"directory_decompress", {"-d", "sub"}, 1, "qv: sub: Is a directory\n"},
        MessageCase{"not_archive", {"-d", "plain.txt"}, 1, "qv: plain.txt: not a QV archive\n"},
        MessageCase{"not_archive_test", {"-t", "plain.txt"}, 1, "qv: plain.txt: not a QV archive\n"},
        MessageCase{"not_archive_list", {"-l", "plain.txt"}, 1, "qv: plain.txt: not a QV archive\n"},
        MessageCase{"password_required", {"-d", "LOCKED.QVP"}, 1, "qv: LOCKED.QVP: password required\n"},
        MessageCase{"wrong_password", {"-d", "-p", "Kelpie", "LOCKED.QVP"}, 1, "qv: LOCKED.QVP: wrong password\n"},
        MessageCase{"test_needs_no_password", {"-t", "LOCKED.QVP"}, 0, ""},
        MessageCase{"cut_short", {"-t", "CUT.QVP"}, 1, "qv: CUT.QVP: damaged (cut short)\n"},
        MessageCase{"cut_short_decompress", {"-d", "-C", "sub", "CUT.QVP"}, 1, "qv: CUT.QVP: damaged (cut short)\n"},
        MessageCase{"output_and_stdout",
                    {"-d", "OPEN.QVP", "-c", "-o", "x"},
                    1,
                    std::string("qv: -o and -c exclude each other\n") + kTry},
        MessageCase{"again", {"OPEN.QVP"}, 1, "qv: OPEN.QVP: already has the .QVP extension; not compressed again\n"},
        MessageCase{"errors_do_not_stop",
                    {"-t", "nothere.QVP", "OPEN.QVP", "CUT.QVP"},
                    1,
                    "qv: nothere.QVP: No such file or directory\nqv: CUT.QVP: damaged (cut short)\n"},
        MessageCase{"bad_option", {"-y", "notes.txt"}, 1, std::string("qv: invalid option -- 'y'\n") + kTry},
        MessageCase{"bad_long_option",
                    {"--fastest", "notes.txt"},
                    1,
                    std::string("qv: unrecognized option '--fastest'\n") + kTry},
        MessageCase{"gzip_level",
                    {"-9", "notes.txt"},
                    1,
                    std::string("qv: -9: QV archives have one compression level (every archive of a file is the "
                                "same); leave it out\n") +
                        kTry},
        MessageCase{"gzip_best",
                    {"--best", "notes.txt"},
                    1,
                    std::string("qv: --best: QV archives have one compression level (every archive of a file is the "
                                "same); leave it out\n") +
                        kTry},
        MessageCase{"too_many_threads",
                    {"-T", "65", "notes.txt"},
                    1,
                    std::string("qv: -T: at most 64 threads, not 65\n") + kTry},
        MessageCase{
            "missing_value", {"notes.txt", "-o"}, 1, std::string("qv: option requires an argument -- 'o'\n") + kTry},
        MessageCase{"bad_format",
                    {"--format=2.05", "notes.txt"},
                    1,
                    std::string("qv: --format: unknown version '2.05' (2.06, 2.04b or 2.04)\n") + kTry},
        MessageCase{"bad_threads",
                    {"-T", "many", "notes.txt"},
                    1,
                    std::string("qv: -T: not a number of threads: 'many'\n") + kTry},
        MessageCase{"two_operations",
                    {"-d", "-l", "OPEN.QVP"},
                    1,
                    std::string("qv: one operation at a time (-z, -d, -l, -t, -u)\n") + kTry},
        MessageCase{"output_needs_one_file",
                    {"-o", "x.QVP", "notes.txt", "plain.txt"},
                    1,
                    std::string("qv: -o takes one FILE only\n") + kTry},
        MessageCase{"json_not_with_upgrade",
                    {"--json", "-u", "OPEN.QVP"},
                    1,
                    std::string("qv: --json works with -l, -t, -d and compress only\n") + kTry},
        MessageCase{"salvage_needs_decompress",
                    {"--salvage", "-t", "CUT.QVP"},
                    1,
                    std::string("qv: --salvage works with -d only\n") + kTry},
        MessageCase{"sha256_not_with_stdout",
                    {"--sha256", "-dc", "OPEN.QVP"},
                    1,
                    std::string("qv: --sha256 prints on standard output, which -c gives the data\n") + kTry},
        MessageCase{"old_version_no_password",
                    {"--format=2.04", "-p", "x", "notes.txt"},
                    1,
                    std::string("qv: only version 2.06 stores a password (--format=2.06)\n") + kTry}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(QvFixture, UnreadableFileGivesTheSystemsReason) {
  // Permission bits do not stop root, who would read the file, and the expected refusal would not
  // come.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Put("secret.txt", "x");
  fs::permissions(At("secret.txt"), fs::perms::none);
  const QvResult r = Qv({"secret.txt"});
  EXPECT_EQ(r.err, "qv: secret.txt: Permission denied\n");
  EXPECT_EQ(r.exitCode, 1);
}

TEST_F(QvFixture, ExistingOutputsAreNeverReplacedWithoutForce) {
  const std::string text = Words(12000, 9);
  Put("a.txt", text);
  Put("b.txt", text + "b");
  // Only the first input finds its output name taken. One run thus shows the refusal, the second
  // file going on, and status 1 for the run as a whole.
  Put("a.QVP", "an older file that must stay");
  const QvResult refused = Qv({"a.txt", "b.txt"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "qv: a.QVP: already exists; not overwritten\n");
  EXPECT_EQ(Get("a.QVP"), "an older file that must stay");
  EXPECT_TRUE(Exists("b.QVP"));  // the other file went on

  // Restoring over an existing file: refused, then forced.
  Put("A.TXT", "older restored file");
  const QvResult kept = Qv({"-d", "b.QVP", "a.QVP"});
  EXPECT_EQ(kept.exitCode, 1);
  EXPECT_EQ(Get("A.TXT"), "older restored file");

  // -f puts a real archive in the place of the old a.QVP. Its stored name is A.TXT, the file
  // already there, so the -df that follows has something to overwrite.
  ASSERT_EQ(Qv({"-f", "a.txt"}).exitCode, 0);
  const QvResult forced = Qv({"-df", "a.QVP"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_TRUE(Get("A.TXT") == text);
  // Nothing half-written lies around after any of it.
  for (const std::string& name : Entries()) EXPECT_EQ(name.find(".qv-partial"), std::string::npos) << name;
}

TEST_F(QvFixture, TwoInputsForOneOutputAreCaughtInArgumentOrder) {
  Put("r.txt", Words(5000, 1));
  Put("r.doc", Words(5000, 2));
  // Both inputs lose their extension and lead to r.QVP. With eight threads either could finish
  // first, so the clash has to be settled by position in the arguments for r.doc to be the one
  // refused in each run.
  const QvResult r = Qv({"-T", "8", "r.txt", "r.doc"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qv: r.doc: r.QVP is also the output of r.txt; not written twice\n");
}

// Stored names are cut to eight characters before the dot: "report-final" gives REPORT-F, and
// "Tabelle Übersicht" gives TABELLE_, with the space as an underscore and the Ü beyond the cut.
// readme.md fits, and its change to capitals alone brings no note.
TEST_F(QvFixture, ChangedStoredNamesAreNotedNotWarned) {
  Put("report-final.txt", Words(6000, 4));
  Put("Tabelle Übersicht.csv", Words(6000, 5));
  Put("readme.md", Words(6000, 6));
  const QvResult r = Qv({"report-final.txt", "Tabelle Übersicht.csv", "readme.md"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err,
            "qv: report-final.txt: stored as REPORT-F.TXT\n"
            "qv: Tabelle Übersicht.csv: stored as TABELLE_.CSV\n");
  // -f is needed because the first run left report-final.QVP behind; without it the refusal would
  // be on standard error.
  EXPECT_EQ(Qv({"-q", "-f", "report-final.txt"}).err, "");
  EXPECT_NE(Qv({"-l", "report-final.QVP"}).out.find("REPORT-F.TXT"), std::string::npos);
}

// A 2.06 header written by hand (the layout: signature, scrambled name,
// password, attributes, time, size): the stored name carries a directory.
TEST_F(QvFixture, StoredNameWithADirectoryIsRestoredInsideAndWarned) {
  Put("ESCAPE.TXT", Words(4000, 8));
  // Version 2.04b stores the name unscrambled, so the test can overwrite it in place and leave the
  // stream behind it as it was.
  ASSERT_EQ(Qv({"--format=2.04b", "ESCAPE.TXT"}).exitCode, 0);
  std::string archive = Get("ESCAPE.QVP");
  // Rev B keeps the name plain at bytes 3 (length) and 4..15.
  const std::string evil = "..\\X.TXT";
  // The new name has 8 characters, so byte 3 becomes 8, bytes 4 to 11 take the name and bytes 12
  // to 15 are zeroed, which wipes the rest of ESCAPE.TXT. The header keeps its 20 bytes.
  archive[3] = static_cast<char>(evil.size());
  for (std::size_t i = 0; i < 12; ++i) archive[4 + i] = i < evil.size() ? evil[i] : '\0';
  // Running one folder down gives ".." a place to lead to within the scratch directory: a restore
  // that followed the name would leave X.TXT there, where the last check looks. A backslash is an
  // ordinary character in a POSIX file name, so qv itself has to treat it as a separator.
  fs::create_directories(At("inside"));
  Put("inside/EVIL.QVP", archive);
  const QvResult r = QvIn(At("inside"), {"-d", "EVIL.QVP"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "qv: EVIL.QVP: stored name \"..\\X.TXT\" restored as X.TXT\n");
  EXPECT_TRUE(Exists("inside/X.TXT"));
  EXPECT_FALSE(Exists("X.TXT"));
}

// Bytes glued behind an archive: a warning (status 2) that counts them
// exactly, from one byte on, in every version; an upgrade drops them.
TEST_F(QvFixture, TrailingBytesAreCountedAndWarned) {
  Put("T.TXT", Words(20000, 21));
  for (const std::string format : {"2.06", "2.04b", "2.04"}) {
    ASSERT_EQ(Qv({"-f", "--format=" + format, "T.TXT"}).exitCode, 0);
    const std::string archive = Get("T.QVP");
    // 0 is the control: the archive alone must give no warning. 1 checks the singular "byte" in
    // the message.
    for (const std::size_t extra : {0, 1, 2, 700}) {
      SCOPED_TRACE(format + " + " + std::to_string(extra));
      Put("G.QVP", archive + std::string(extra, '\xA5'));
      const QvResult r = Qv({"-t", "G.QVP"});
      if (extra == 0) {
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        continue;
      }
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_EQ(r.err, "qv: G.QVP: " + std::to_string(extra) + (extra == 1 ? " byte" : " bytes") +
                           " after the end of the coded stream ignored\n");
      // The target differs from the source version, 2.06 for a 2.04 archive and 2.04 for the
      // others, so the archive has to be rewritten. The run still ends with the warning status for
      // the bytes it met; the new file then tests with 0.
      const QvResult up = Qv({"-u", "--format=" + std::string(format == "2.04" ? "2.06" : "2.04"), "G.QVP"});
      EXPECT_EQ(up.exitCode, 2);
      EXPECT_EQ(Qv({"-t", "G.QVP"}).exitCode, 0);  // the upgraded archive ends with its stream
    }
  }
}

TEST_F(QvFixture, HelpAndVersionGoToStandardOutputWithStatusZero) {
  const QvResult help = Qv({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  // rfind from position 0 tries only the start of the text, so a result of 0 means that the output
  // begins with it. The version line below is checked just up to its number, so a new release does
  // not break the test.
  EXPECT_EQ(help.out.rfind("Usage: qv [OPTION]... [FILE]...\n", 0), 0u);
  EXPECT_NE(help.out.find("NOT encryption"), std::string::npos);
  const QvResult version = Qv({"-V"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("qv (QV archive suite) ", 0), 0u);
  EXPECT_NE(version.out.find("MIT"), std::string::npos);
}

}  // namespace
}  // namespace qv::test
