// Mode bits of everything the programs create, under the file creation
// masks people use (022, 077, 002).
//
// A file the programs write gets what a file created in place would get,
// 0666 less the mask, whatever the temporary file it was staged in had; a
// restored read-only file loses every write bit on top of that.  The mask is
// a property of the process, so each run is a program of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/convert/archives.h"
#include "tests/support/run_program.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

struct MaskCase {
  unsigned umask;
  unsigned created;   // a new archive, unpacked file or writable restored file
  unsigned readOnly;  // a restored file whose attribute word says read-only
};
void PrintTo(const MaskCase& c, std::ostream* out) { *out << std::oct << c.umask; }

const MaskCase kMasks[] = {
    {022, 0644, 0444},
    {077, 0600, 0400},
    {002, 0664, 0444},
};

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 01000;  // no file: matches no mode
  return st.st_mode & 07777;
}

class UnderMask : public ::testing::TestWithParam<MaskCase> {
 protected:
  ProgramResult Run(const std::string& program, const std::vector<std::string>& args) {
    RunSettings settings;
    settings.umask = GetParam().umask;
    return RunProgram(BuiltProgram(program), args, dir_.Path(), settings);
  }
  const std::string text_ = WordBytes(20000, 3);
  ScratchDir dir_;
};

TEST_P(UnderMask, ANewArchiveGetsTheModeOfACreatedFile) {
  WriteFile(dir_ / "REPORT.TXT", text_);
  fs::permissions(dir_ / "REPORT.TXT", fs::perms::owner_read);  // the source's own mode plays no part
  ASSERT_EQ(Run("QVPack", {"-c", "REPORT.TXT"}).exitCode, 0);
  EXPECT_EQ(ModeOf(dir_ / "REPORT.QVP"), GetParam().created);
}

TEST_P(UnderMask, AnOlderArchiveOfAnotherModeIsReplacedByACreatedOne) {
  WriteFile(dir_ / "REPORT.TXT", text_);
  WriteFile(dir_ / "REPORT.QVP", "older");
  fs::permissions(dir_ / "REPORT.QVP", fs::perms::owner_read | fs::perms::others_all);
  ASSERT_EQ(Run("QVPack", {"-c", "REPORT.TXT"}).exitCode, 0);
  EXPECT_EQ(ModeOf(dir_ / "REPORT.QVP"), GetParam().created);
}

TEST_P(UnderMask, ARestoredFileGetsItsReadOnlyAttributeOnTopOfTheMask) {
  struct Case {
    std::uint8_t attributes;
    bool readOnly;
  };
  WriteFile(dir_ / "REPORT.TXT", text_);
  ASSERT_EQ(Run("QVPack", {"-c", "REPORT.TXT"}).exitCode, 0);
  std::string archive = ReadFile(dir_ / "REPORT.QVP");
  fs::remove(dir_ / "REPORT.TXT");
  // The attribute word is byte 38 of the header: 32 (archive), 33 (and
  // read-only), 35 (and hidden).
  for (const Case c : {Case{32, false}, Case{33, true}, Case{35, true}}) {
    SCOPED_TRACE(int{c.attributes});
    archive[38] = static_cast<char>(c.attributes);
    WriteFile(dir_ / "REPORT.QVP", archive);
    ASSERT_EQ(Run("QVPack", {"-e", "REPORT.QVP"}).exitCode, 0);
    EXPECT_EQ(ModeOf(dir_ / "REPORT.TXT"), c.readOnly ? GetParam().readOnly : GetParam().created);
    EXPECT_EQ(ReadFile(dir_ / "REPORT.TXT"), text_);
  }
}

TEST_P(UnderMask, BothFilesOfAConversionGetTheModeOfACreatedFile) {
  struct Step {
    const char* program;
    std::string oldArchive;
  };
  const std::string stream = CodedStreamOf(text_);
  for (const Step& step :
       {Step{"QVRev204B", Archive204("REPORT.TXT", stream)}, Step{"QVRev206", Archive204B("REPORT.TXT", stream)}}) {
    SCOPED_TRACE(step.program);
    fs::remove(dir_ / "REPORT.TXT");
    fs::remove(dir_ / "NEW.QVP");
    WriteFile(dir_ / "OLD.QVP", step.oldArchive);
    ASSERT_EQ(Run(step.program, {"OLD.QVP", "NEW.QVP"}).exitCode, 0);
    EXPECT_EQ(ModeOf(dir_ / "REPORT.TXT"), GetParam().created);
    EXPECT_EQ(ModeOf(dir_ / "NEW.QVP"), GetParam().created);
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, UnderMask, ::testing::ValuesIn(kMasks),
                         [](const ::testing::TestParamInfo<MaskCase>& param) {
                           return "Umask0" + std::to_string(param.param.umask / 64) +
                                  std::to_string(param.param.umask / 8 % 8) + std::to_string(param.param.umask % 8);
                         });

}  // namespace
}  // namespace qv::test
