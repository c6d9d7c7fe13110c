// Rev B archives that are cut short or carry an unusual stored name, made
// by the tests' own writer of the layout: qv reads them as Rev B, as it
// reads such 2.06 archives, and judges the stream and the name where it
// decodes and restores.
#include <nlohmann/json.hpp>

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

// A name holding a NUL: shown and judged whole, never cut at the NUL,
// so no file is restored, and no upgrade stores, the part before it.
TEST_F(RevB, ANameHoldingANulIsShownWholeAndNeverCutAtIt) {
  using namespace std::string_literals;
  const std::string stored = "AB\0CD.TXT"s;
  Fields206 fields;
  fields.storedName = stored;
  const struct {
    const char* archive;
    std::string bytes;
    const char* upgradeTo;
  } cases[] = {{"NUL6.QVP", Archive206(fields, stream_), "--format=2.04b"},
               {"NULB.QVP", Archive204B(stored, stream_), "--format=2.06"}};
  const std::string refused = "unusable stored name \"AB\\x00CD.TXT\"\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    Put(c.archive, c.bytes);
    EXPECT_NE(Qv({"-l", c.archive}).out.find(" AB\\x00CD.TXT "), std::string::npos);
    const QvResult json = Qv({"-t", "--json", c.archive});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)[0]["name"], stored);
    const QvResult restored = Qv({"-d", c.archive});
    EXPECT_EQ(restored.exitCode, 1);
    EXPECT_EQ(restored.err, "qv: " + std::string(c.archive) + ": " + refused);
    EXPECT_FALSE(Exists("AB"));
    EXPECT_EQ(Qv({"-d", "-f", "-o", "named.txt", c.archive}).exitCode, 0);
    EXPECT_TRUE(Get("named.txt") == Get("story.txt"));
    const QvResult upgraded = Qv({"-u", c.upgradeTo, c.archive});
    EXPECT_EQ(upgraded.exitCode, 1);
    EXPECT_EQ(upgraded.err, "qv: " + std::string(c.archive) + ": " + refused);
    EXPECT_TRUE(Get(c.archive) == c.bytes);
  }
}

}  // namespace
}  // namespace qv::test
