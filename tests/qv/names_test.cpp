// Archive paths and escaped names, in-process (the DOS form of file names
// is the library's: tests/libqv/texts_api_test.cpp).
#include "qv/names.h"

#include <gtest/gtest.h>

namespace qv::names {
namespace {

// Feeds literal strings to the name functions and compares the exact bytes that come back. The
// tests share no state and use no fixture, so they can run in any order.
TEST(ArchivePath, NameWithoutItsLastExtensionInItsOwnDirectory) {
  EXPECT_EQ(ArchivePathFor("docs/report-final.txt", ""), "docs/report-final.QVP");
  EXPECT_EQ(ArchivePathFor("/tmp/a.tar.gz", ""), "/tmp/a.tar.QVP");
  EXPECT_EQ(ArchivePathFor("README", "out"), "out/README.QVP");
  EXPECT_EQ(ArchivePathFor(".bashrc", "out/"), "out/.bashrc.QVP");
  // The extension matches in either case, but only on the last path component and only after a
  // stem.
  EXPECT_TRUE(HasArchiveExtension("dir/OLD.qvp"));
  EXPECT_FALSE(HasArchiveExtension("dir.QVP/old"));
  EXPECT_FALSE(HasArchiveExtension(".QVP"));
}

TEST(Shown, ControlBytesAreEscapedAndCp437BecomesUtf8) {
  EXPECT_EQ(ShownStoredName("A\x1B[2J.TXT"), "A\\x1B[2J.TXT");
  // The literal is split because a hex escape takes every hex digit that follows, so B and E would
  // join \x81.
  EXPECT_EQ(ShownStoredName("\x81"
                            "BER"),
            "\xC3\xBC"
            "BER");
  EXPECT_EQ(ShownPath("dir/bad\nname\x7F"), "dir/bad\\x0Aname\\x7F");
  EXPECT_EQ(Cp437ToUtf8("\x7F", true), "\xE2\x8C\x82");  // the glyph on a terminal
  EXPECT_EQ(Cp437ToUtf8("\x7F", false), "\x7F");         // the byte in a file name
  // é has the CP437 code 0x82; the euro sign has none and becomes a question mark.
  EXPECT_EQ(Utf8ToCp437("caf\xC3\xA9 \xE2\x82\xAC"), "caf\x82 ?");
}

TEST(StoredName, TheDosFormSaysWhetherItChangedMoreThanTheCase) {
  struct Case {
    const char* typed;
    const char* stored;
    bool changed;
  };
  // Cutting the stem to eight characters or replacing a space counts as a change; é stays 0x82,
  // not capitalised, and does not count.
  for (const Case c : {Case{"readme.md", "README.MD", false}, Case{"report-final.txt", "REPORT-F.TXT", true},
                       Case{"caf\xC3\xA9.txt", "CAF\x82.TXT", false}, Case{"my report.txt", "MY_REPOR.TXT", true}}) {
    const DosName dos = DosStoredName(c.typed);
    EXPECT_EQ(dos.stored, c.stored) << c.typed;
    EXPECT_EQ(dos.changed, c.changed) << c.typed;
  }
}

}  // namespace
}  // namespace qv::names
