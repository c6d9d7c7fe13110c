// Colours on the terminal, and NO_COLOR.
//
// The converters draw their closing status bullet in light blue and its
// text in white, as ANSI bright blue (94) and bright white (97) each
// followed by a reset, but only when standard output is a terminal and
// NO_COLOR is absent or empty (a set, non-empty NO_COLOR turns them off,
// whatever its value).  Nothing else changes: with the colour sequences
// taken out, a terminal shows the bytes a pipe gets.  QVPack uses no
// colour.  The terminal is a pseudo-terminal in raw mode.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/convert/archives.h"
#include "tests/support/run_program.h"

namespace qv::test {
namespace {

const std::string kColouredComplete = "\x1b[94m\xE2\x96\xA0 \x1b[0m\x1b[97mComplete\x1b[0m\n";
const std::string kColouredFailure = "\x1b[94m\xE2\x96\xA0 \x1b[0m\x1b[97mArchive Error...Not Updated\x1b[0m\n";
const std::string kPlainComplete = "\xE2\x96\xA0 Complete\n";

std::string WithoutColours(std::string text) {
  for (const std::string code : {"\x1b[94m", "\x1b[97m", "\x1b[0m"}) {
    for (std::size_t at = text.find(code); at != std::string::npos; at = text.find(code)) text.erase(at, code.size());
  }
  return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct ColourCase {
  const char* name;
  bool terminal;
  std::optional<std::string> noColor;  // nothing: NO_COLOR not set
  bool coloured;
};
void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name; }

const ColourCase kCases[] = {
    {"Pipe", false, std::nullopt, false},
    {"PipeWithNoColor", false, "1", false},
    {"Terminal", true, std::nullopt, true},
    {"TerminalWithNoColor", true, "1", false},
    {"TerminalWithNoColorOfAnyValue", true, "no", false},
    {"TerminalWithEmptyNoColor", true, "", true},
};

class Colours : public ::testing::TestWithParam<ColourCase> {
 protected:
  ProgramResult Run(const std::string& program, const std::vector<std::string>& args) {
    RunSettings settings;
    settings.terminal = GetParam().terminal;
    if (GetParam().noColor) settings.environment.emplace_back("NO_COLOR", *GetParam().noColor);
    return RunProgram(BuiltProgram(program), args, dir_.Path(), settings);
  }
  ProgramResult RunOnPipe(const std::string& program, const std::vector<std::string>& args) {
    return RunProgram(BuiltProgram(program), args, dir_.Path());
  }
  ScratchDir dir_;
};

TEST_P(Colours, TheConverterStatusIsColouredOnlyOnATerminalWithoutNoColor) {
  const std::string stream = CodedStreamOf(WordBytes(8000, 5));
  WriteFile(dir_ / "OLD.QVP", Archive204B("REPORT.TXT", stream));
  const ProgramResult run = Run("QVRev206", {"OLD.QVP", "NEW.QVP"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_TRUE(EndsWith(run.output, GetParam().coloured ? kColouredComplete : kPlainComplete)) << run.output;
  EXPECT_EQ(run.output.find("\x1b[") == std::string::npos, !GetParam().coloured);

  const ProgramResult piped = RunOnPipe("QVRev206", {"OLD.QVP", "NEW.QVP"});
  EXPECT_EQ(WithoutColours(run.output), piped.output);
}

TEST_P(Colours, AFailureStatusIsColouredLikeASuccess) {
  const ProgramResult run = Run("QVRev204B", {"MISSING.QVP", "NEW.QVP"});
  EXPECT_EQ(run.exitCode, 1);
  const std::string plainFailure = "\xE2\x96\xA0 Archive Error...Not Updated\n";
  EXPECT_TRUE(EndsWith(run.output, GetParam().coloured ? kColouredFailure : plainFailure)) << run.output;
}

TEST_P(Colours, QVPackUsesNoColour) {
  WriteFile(dir_ / "REPORT.TXT", WordBytes(8000, 5));
  const ProgramResult packed = Run("QVPack", {"-c", "REPORT.TXT"});
  EXPECT_EQ(packed.exitCode, 0);
  EXPECT_EQ(packed.output.find('\x1b'), std::string::npos);
  const ProgramResult usage = Run("QVPack", {});
  EXPECT_EQ(usage.output.find('\x1b'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Outputs, Colours, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ColourCase>& param) { return param.param.name; });

}  // namespace
}  // namespace qv::test
