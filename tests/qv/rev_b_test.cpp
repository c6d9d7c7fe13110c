// Rev B archives that are cut short or carry an unusual stored name, made
// by the tests' own writer of the layout: qv reads them as Rev B, as it
// reads such 2.06 archives, and judges the stream and the name where it
// decodes and restores.
#include "tests/qv/qv_fixture.h"
#include "tests/support/archive_builders.h"

namespace qv::test {
namespace {

class RevB : public QvFixture {
 protected:
  void SetUp() override {
    Put("story.txt", Words(30000, 3));
    ASSERT_EQ(Qv({"--format=2.04b", "-o", "WHOLE.QVP", "story.txt"}).exitCode, 0);
    stream_ = Get("WHOLE.QVP").substr(20);
  }
  std::string stream_;
};

TEST_F(RevB, CutShortIsDamagedNotForeign) {
  Put("CUT.QVP", Archive204B("STORY.TXT", stream_.substr(0, 5)));  // one byte after the size prefix
  const QvResult tested = Qv({"-t", "CUT.QVP"});
  EXPECT_EQ(tested.err, "qv: CUT.QVP: damaged (cut short)\n");
  EXPECT_EQ(tested.exitCode, 1);
  const QvResult restored = Qv({"-d", "CUT.QVP"});
  EXPECT_EQ(restored.err, "qv: CUT.QVP: damaged (cut short)\n");
  EXPECT_FALSE(Exists("STORY.TXT"));
}

TEST_F(RevB, AnUnusualNameIsListedAndRefusedWhenRestored) {
  Put("ODD.QVP", Archive204B("A\x07"
                             "B.TXT",
                             stream_));
  const QvResult listed = Qv({"-l", "ODD.QVP"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("2.04B"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("A\\x07B.TXT"), std::string::npos) << listed.out;
  EXPECT_EQ(Qv({"-t", "ODD.QVP"}).exitCode, 0);
  const QvResult restored = Qv({"-d", "ODD.QVP"});
  EXPECT_EQ(restored.err, "qv: ODD.QVP: unusable stored name \"A\\x07B.TXT\"\n");
  EXPECT_EQ(restored.exitCode, 1);

  // The same name in a 2.06 archive says the same.
  Fields206 fields;
  fields.storedName =
      "A\x07"
      "B.TXT";
  Put("ODD6.QVP", Archive206(fields, stream_));
  EXPECT_EQ(Qv({"-d", "ODD6.QVP"}).err, "qv: ODD6.QVP: unusable stored name \"A\\x07B.TXT\"\n");
}

}  // namespace
}  // namespace qv::test
