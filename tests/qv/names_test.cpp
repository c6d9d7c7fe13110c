// Archive paths and escaped names, in-process (the DOS form of file names
// is the library's: tests/libqv/texts_api_test.cpp).
#include "qv/names.h"

#include <gtest/gtest.h>

namespace qv::names {
namespace {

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
