// QVPack's dispatch: which command runs, and with which name parts and
// password.
#include "pack/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/qvpack.h"
#include "platform/text.h"

namespace qv::pack {
namespace {

// Checks how the words after the program name become an action. ParseCommandLine yields the
// command, the name parts and the password, SplitPath yields the pieces of a path, and RunQVPack
// turns the two failing commands into console text and exit code 1. Words enter through
// Arguments::FromWords, so the tests run inside this process. No state is shared between tests,
// and each row stands alone.
struct Case {
  std::vector<std::string> args;
  Command command;
  std::string nameArg, namePart, extPart, packPassword;
};

// Two to six words are accepted, so none, one and seven all end in Usage. Switches are
// case-sensitive, "-cx" acts as "-c", and a .QVP name turns even "-c" into Extract.
TEST(CommandLine, DispatchTable) {
  // The argument is cut to 12 characters before it is split. "C:\DATA\A.TXT" has 13, so the last T
  // goes and the extension becomes ".TX"; "LONGFILENAME.TXT" loses its dot and extension, and the
  // name part is then cut to 8. A password keeps its letter case but at most 20 characters.
  const Case cases[] = {
      {{}, Command::Usage, "", "", "", ""},
      {{"-c"}, Command::Usage, "", "", "", ""},
      {{"-c", "a", "b", "c", "d", "e", "f"}, Command::Usage, "", "", "", ""},
      {{"-C", "a.txt"}, Command::InvalidParameters, "", "", "", ""},
      {{"-E", "a.qvp"}, Command::InvalidParameters, "", "", "", ""},
      {{"-x", "a.txt"}, Command::InvalidParameters, "", "", "", ""},
      {{"-c", "myfile.txt"}, Command::Compress, "MYFILE.TXT", "MYFILE", ".TXT", ""},
      {{"-cx", "myfile.txt"}, Command::Compress, "MYFILE.TXT", "MYFILE", ".TXT", ""},
      {{"-c", "myfile.qvp"}, Command::Extract, "MYFILE.QVP", "myfile", ".QVP", ""},
      {{"-e", "myfile.qvp"}, Command::Extract, "MYFILE.QVP", "myfile", ".QVP", ""},
      {{"-c", "C:\\X\\A.TXT"}, Command::Compress, "C:\\X\\A.TXT", "A", ".TXT", ""},
      {{"-c", "C:\\DATA\\A.TXT"}, Command::Compress, "C:\\DATA\\A.TX", "A", ".TX", ""},
      {{"-c", "docs/a.txt"}, Command::Compress, "DOCS/A.TXT", "A", ".TXT", ""},
      {{"-c", "LONGFILENAME.TXT"}, Command::Compress, "LONGFILENAME", "LONGFILE", "", ""},
      {{"-c", "a.text"}, Command::Compress, "A.TEXT", "A", ".TEX", ""},
      {{"-c", "a.txt", "-t"}, Command::Compress, "A.TXT", "A", ".TXT", ""},
      {{"-c", "a.txt", "-p", "secret"}, Command::Compress, "A.TXT", "A", ".TXT", ""},
      {{"-c", "a.txt", "-tx", "Secret"}, Command::Compress, "A.TXT", "A", ".TXT", "Secret"},
      {{"-c", "a.txt", "-t", "123456789012345678901234"},
       Command::Compress,
       "A.TXT",
       "A",
       ".TXT",
       "12345678901234567890"},
      {{"-c", "a.txt", "-t", "pw", "five", "six"}, Command::Compress, "A.TXT", "A", ".TXT", "pw"},
      {{"-e", "c:\\x\\a.qvp", "-p", "out/"}, Command::Extract, "C:\\X\\A.QVP", "a", ".QVP", ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const CommandLine line = ParseCommandLine(platform::Arguments::FromWords(c.args));
    EXPECT_EQ(line.command, c.command);
    // For Usage and InvalidParameters the four strings are not checked, so their empty columns in
    // the table promise nothing.
    if (c.command != Command::Compress && c.command != Command::Extract) continue;
    EXPECT_EQ(line.nameArg, c.nameArg);
    EXPECT_EQ(line.namePart, c.namePart);
    EXPECT_EQ(line.extPart, c.extPart);
    EXPECT_EQ(line.packPassword, c.packPassword);
  }
}

TEST(CommandLine, SplitRuleTakesTheLastSeparatorAndTheFirstDotAfterIt) {
  struct Split {
    std::string path, dir, name, ext;
  };
  // An extension holds at most four characters with its dot, so ".tar.gz" gives ".tar" and
  // ".HIDDEN" gives an empty name and ".HID". The dot in "X.D" is passed over because a separator
  // follows it, and a drive colon counts as a separator too.
  const Split splits[] = {
      {"C:\\X.D\\A.B.C", "C:\\X.D\\", "A", ".B.C"},
      {"C:NAME", "C:", "NAME", ""},
      {"dir/sub/file.tar.gz", "dir/sub/", "file", ".tar"},
      {".HIDDEN", "", "", ".HID"},
      {"NODOT", "", "NODOT", ""},
  };
  for (const Split& s : splits) {
    const platform::PathParts parts = platform::SplitPath(s.path);
    EXPECT_EQ(parts.dir, s.dir) << s.path;
    EXPECT_EQ(parts.name, s.name) << s.path;
    EXPECT_EQ(parts.ext, s.ext) << s.path;
  }
}

}  // namespace
}  // namespace qv::pack

namespace qv::pack {
namespace {

TEST(CommandLine, BannerThenUsageForAWrongCountAndTheInvalidLineForAWrongSwitch) {
  const std::string banner =
      "QVPack v2.06 - Single File Compressor/Uncompressor\n"
      "Rebuilt for today's systems by the QVPack maintainers\n";
  const std::string usage =
      "Usage (Compress): QVPack -c <filename> -t [password]\n"
      "Usage (Uncompress): QVPack -e <filename.QVP> -p [path for decompressed file] -t [password]\n"
      "\n"
      "QVPack -c MYFILE.TXT -t kelpie -> Compresses MYFILE.TXT To MYFILE.QVP\n"
      "QVPack -e MYFILE.QVP -> Uncompresses MYFILE.QVP To MYFILE.TXT\n"
      "QVPack -e MYFILE.QVP -p C:\\ -t kelpie -> Uncompresses MYFILE.QVP To\n"
      "C:\\MYFILE.TXT\n"
      "\n";
  // A wrong switch gets the banner and one line but no usage text, unlike a wrong count.
  const struct {
    std::vector<std::string> args;
    std::string expected;
  } runs[] = {
      {{}, banner + usage},
      {{"-c"}, banner + usage},
      {{"-c", "a", "b", "c", "d", "e", "f"}, banner + usage},
      {{"-C", "A.TXT"}, banner + "\xE2\x96\xA0 Invalid Parameters Specified\n"},
  };
  for (const auto& run : runs) {
    std::string out;
    int code = 0;
    {
      // The console lives in its own block, so it is gone before the captured text is compared.
      platform::Console console(&out);
      code = RunQVPack(platform::Arguments::FromWords(run.args), console);
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, run.expected);
  }
}

}  // namespace
}  // namespace qv::pack
