// qv with standard input and output: filters, broken pipes, terminals.
#include <sys/stat.h>

#include "tests/qv/qv_fixture.h"

namespace qv::test {
namespace {

TEST_F(QvFixture, CompressesStandardInputToStandardOutput) {
  const std::string text = Words(50000, 12);
  // With no arguments and its input not a terminal, qv works as a filter: the text goes in and the
  // archive comes out in packed.out.
  const QvResult packed = Qv({}, text);
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  Put("piped.QVP", packed.out);
  // Data from a pipe has no file name to store, so the listing shows STDIN in its place.
  const QvResult listed = Qv({"-l", "piped.QVP"});
  EXPECT_NE(listed.out.find(" STDIN "), std::string::npos) << listed.out;

  // The archive comes back through a pipe as well, to standard output as
  // gzip's does, -c or not.
  const QvResult unpacked = Qv({"-dc"}, packed.out);
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
  EXPECT_TRUE(unpacked.out == text);
  const QvResult restored = Qv({"-d", "-"}, packed.out);
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_TRUE(restored.out == text);
  // The stored name must not turn into a file when the archive itself came through standard input.
  EXPECT_FALSE(Exists("STDIN"));

  const QvResult named = Qv({"--name=from pipe.txt", "-"}, text);
  Put("named.QVP", named.out);
  // The given name is fitted to eight characters, a dot and three: "from pipe" has nine, so it is
  // put in capitals, its space becomes an underscore and its last letter goes.
  EXPECT_EQ(named.err, "qv: -: stored as FROM_PIP.TXT\n");
  EXPECT_NE(Qv({"-l", "named.QVP"}).out.find(" FROM_PIP.TXT "), std::string::npos);
}

TEST_F(QvFixture, StdoutKeepsEveryFileAndConcatenatesInOrder) {
  Put("one.txt", Words(7000, 1));
  Put("two.txt", Words(9000, 2));
  ASSERT_EQ(Qv({"one.txt", "two.txt"}).exitCode, 0);
  // With up to eight threads the second file may be ready first, yet its bytes must still follow
  // those of the first.
  const QvResult r = Qv({"-dc", "-T", "8", "one.QVP", "two.QVP"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out == Get("one.txt") + Get("two.txt"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"one.QVP", "one.txt", "two.QVP", "two.txt"}));
}

TEST_F(QvFixture, BrokenPipeEndsQuietlyAndLeavesNothing) {
  Put("big.txt", Words(3 * 1024 * 1024, 3));
  ASSERT_EQ(Qv({"big.txt"}).exitCode, 0);
  // With the source gone, a restored big.txt left behind would show in the final list of entries.
  fs::remove(At("big.txt"));
  const std::string qv = QvProgram().string();
  const QvResult r = RunWithInput("/bin/sh", {"-c", "'" + qv + "' -dc big.QVP | head -c 100"}, Dir());
  // A pipeline's exit code in sh is that of its last command, so this 0 is head's; qv's own ending
  // is looked at below.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.size(), 100u);
  // qv itself ended by SIGPIPE, as a filter does.
  const QvResult status = RunWithInput(
      "/bin/bash", {"-c", "'" + qv + "' -dc big.QVP | head -c 1 >/dev/null; echo ${PIPESTATUS[0]}"}, Dir());
  // A shell reports death by a signal as 128 plus its number, and SIGPIPE is 13: 128 + 13 = 141.
  // PIPESTATUS belongs to bash, hence bash here and not sh.
  EXPECT_EQ(status.out, "141\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"big.QVP"});
}

TEST_F(QvFixture, AsksForThePasswordWithoutEchoOnATerminal) {
  Put("SECRET.TXT", Words(6000, 4));
  ASSERT_EQ(Qv({"-p", "kelpie", "-o", "S.QVP", "SECRET.TXT"}).exitCode, 0);
  fs::create_directories(At("out"));
  const QvResult r =
      RunOnTerminal(QvProgram(), {"-d", "-C", "out", "S.QVP"}, Dir(), "Password for S.QVP: ", "kelpie\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The terminal's echo of typed keys would land in this same output, so finding the password
  // there means echo was left on.
  EXPECT_EQ(r.out.find("kelpie"), std::string::npos) << r.out;
  EXPECT_TRUE(Get("out/SECRET.TXT") == Get("SECRET.TXT"));

  const QvResult wrong =
      RunOnTerminal(QvProgram(), {"-d", "-C", "again", "S.QVP"}, Dir(), "Password for S.QVP: ", "nope\n");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_NE(wrong.out.find("qv: S.QVP: wrong password"), std::string::npos) << wrong.out;
}

// A file of more than 4 MiB draws a bar on a terminal, and nothing of it
// reaches standard error anywhere else.
TEST_F(QvFixture, ProgressBarOnlyOnATerminal) {
  Put("BIG.TXT", Words(5 * 1024 * 1024, 8));
  ASSERT_EQ(Qv({"-q", "BIG.TXT"}).exitCode, 0);
  const QvResult logged = Qv({"-t", "BIG.QVP"});
  EXPECT_EQ(logged.exitCode, 0);
  EXPECT_EQ(logged.err, "");
  const QvResult shown = RunOnTerminal(QvProgram(), {"-t", "BIG.QVP"}, Dir(), "\n", "");
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_NE(shown.out.find("qv: BIG.QVP: 100%"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find(" MB/s "), std::string::npos);
  const QvResult hidden = RunOnTerminal(QvProgram(), {"--no-progress", "-t", "BIG.QVP"}, Dir(), "\n", "");
  // Not even a newline is shown, so the run has to end without the awaited text ever coming.
  EXPECT_EQ(hidden.out, "");
}

// A pipe can be read once only: planning does not open it, and restoring
// from it needs an output named beforehand.
TEST_F(QvFixture, APipeIsReadByItsJobOnly) {
  ASSERT_EQ(::mkfifo(At("pipe").c_str(), 0600), 0);
  // Nothing writes to the pipe yet, and a plain open for reading would wait for a writer, so a run
  // that opened it here would hang instead of giving the message.
  const QvResult r = Qv({"-d", "pipe"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qv: pipe: not a regular file: restore it with -c or -o\n");
  Put("p.txt", Words(30000, 6));
  const std::string qv = QvProgram().string();
  const QvResult through =
      RunWithInput("/bin/sh", {"-c", "'" + qv + "' -c p.txt > pipe & '" + qv + "' -d -o back.txt pipe; wait"}, Dir());
  EXPECT_EQ(through.exitCode, 0) << through.err;
  // The shell's exit code above comes from its closing wait, so this comparison is what shows that
  // the data came through whole.
  EXPECT_TRUE(Get("back.txt") == Get("p.txt"));
}

TEST_F(QvFixture, RefusesToWriteAnArchiveToATerminal) {
  Put("t.txt", Words(3000, 5));
  const QvResult r = RunOnTerminal(QvProgram(), {"-c", "t.txt"}, Dir(), "\n", "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("qv: stdout: an archive is not written to a terminal"), std::string::npos) << r.out;
  // Without arguments qv would read standard input, as in the filter test; on a terminal it must
  // refuse instead of waiting for typed text.
  const QvResult none = RunOnTerminal(QvProgram(), {}, Dir(), "\n", "");
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.out.find("qv: no FILE given, and standard input is a terminal"), std::string::npos) << none.out;
}

}  // namespace
}  // namespace qv::test
