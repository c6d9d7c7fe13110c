// The DOS form of file names, archive paths and escaped names, in-process.
#include "qv/names.h"

#include <gtest/gtest.h>

namespace qv::names {
namespace {

struct DosCase {
  const char* file;    // UTF-8, as on the host
  const char* stored;  // CP437, as the archive holds it
};

class DosForm : public ::testing::TestWithParam<DosCase> {};

TEST_P(DosForm, Table) { EXPECT_EQ(DosStoredName(GetParam().file), GetParam().stored); }

INSTANTIATE_TEST_SUITE_P(Names, DosForm,
                         ::testing::Values(DosCase{"MYFILE.TXT", "MYFILE.TXT"},
                                           DosCase{"report-final.txt", "REPORT-F.TXT"},
                                           DosCase{"archive.tar.gz", "ARCHIVE_.GZ"}, DosCase{"Makefile", "MAKEFILE"},
                                           DosCase{".profile", "_PROFILE"}, DosCase{"notes.markdown", "NOTES.MAR"},
                                           DosCase{"a b;c=d.t[x]", "A_B_C_D.T_X"}, DosCase{"trailing.", "TRAILING"},
                                           DosCase{"\xC3\xBC"
                                                   "ber.txt",
                                                   "\x81"
                                                   "BER.TXT"},  // u-umlaut is CP437 0x81, kept as it is
                                           DosCase{"\xE2\x82\xAC"
                                                   "uro.txt",
                                                   "_URO.TXT"},  // the euro sign has no CP437 form
                                           DosCase{"tab\there.txt", "TAB_HERE.TXT"}, DosCase{"x.QVP", "X.QVP"}));

TEST(ArchivePath, NameWithoutItsLastExtensionInItsOwnDirectory) {
  EXPECT_EQ(ArchivePathFor("docs/report-final.txt", ""), "docs/report-final.QVP");
  EXPECT_EQ(ArchivePathFor("/tmp/a.tar.gz", ""), "/tmp/a.tar.QVP");
  EXPECT_EQ(ArchivePathFor("README", "out"), "out/README.QVP");
  EXPECT_EQ(ArchivePathFor(".bashrc", "out/"), "out/.bashrc.QVP");
  EXPECT_TRUE(HasArchiveExtension("dir/OLD.qvp"));
  EXPECT_FALSE(HasArchiveExtension("dir.QVP/old"));
  EXPECT_FALSE(HasArchiveExtension(".QVP"));
}

TEST(Shown, ControlBytesAreEscapedAndCp437BecomesUtf8) {
  EXPECT_EQ(ShownStoredName("A\x1B[2J.TXT"), "A\\x1B[2J.TXT");
  EXPECT_EQ(ShownStoredName("\x81"
                            "BER"),
            "\xC3\xBC"
            "BER");
  EXPECT_EQ(ShownPath("dir/bad\nname\x7F"), "dir/bad\\x0Aname\\x7F");
  EXPECT_TRUE(SameBarCase("README.MD", "readme.md"));
  EXPECT_FALSE(SameBarCase("REPORT-F.TXT", "report-final.txt"));
}

}  // namespace
}  // namespace qv::names
