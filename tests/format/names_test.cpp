// The judgement of stored names before a restore: the name kept, its drive
// and directory part dropped, or the name refused, and why.
#include "format/names.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::format {
namespace {

TEST(StoredNames, DirectoryPartIsDroppedAndUnsafeNamesAreRefused) {
  using enum NameVerdict;
  struct Case {
    std::string stored;
    NameVerdict verdict;
    std::string restored;
  };
  const Case cases[] = {
      {"A.TXT", Kept, "A.TXT"},
      {"A B", Kept, "A B"},
      {"\x80.TXT", Kept, "\x80.TXT"},
      {"  ", Kept, "  "},  // two blanks are a name, as QVPack reads it
      {"A\x7F", Kept, "A\x7F"},
      {"..\\X.TXT", DirectoryCut, "X.TXT"},
      {"C:X.TXT", DirectoryCut, "X.TXT"},
      {"C:\\DIR\\X", DirectoryCut, "X"},
      {"SUB/X.TXT", DirectoryCut, "X.TXT"},
      {"..", NoFile, ".."},
      {".", NoFile, "."},
      {"X\\..", NoFile, ".."},
      {"C:", NoFile, ""},
      {"DIR\\", NoFile, ""},
      {"/", NoFile, ""},
      {"", Missing, ""},
      {" ", Missing, " "},
      {std::string("A\0B", 3), ControlCode, std::string("A\0B", 3)},  // a NUL counts, it does not end the name
      {"A\x01"
       "B",
       ControlCode,
       "A\x01"
       "B"},
      {"\x1F"
       "AB",
       ControlCode,
       "\x1F"
       "AB"},
      {"OK\\\x07", ControlCode, "\x07"},
      {"\x07\\OK", ControlCode, "OK"},  // a control byte anywhere counts, even in the dropped part
      {"ABCDEFGH.TXT", Kept, "ABCDEFGH.TXT"},
      {"ABCDEFGHI.TXT", TooLong, "ABCDEFGHI.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(JudgeStoredName(c.stored), c.verdict);
    EXPECT_EQ(RestoredName(c.stored), c.restored);
  }
}

}  // namespace
}  // namespace qv::format
