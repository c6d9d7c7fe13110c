#include "platform/console.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "tests/support/scratch_dir.h"
#endif

namespace qv::platform {
namespace {

TEST(Console, ProgressLinesOverwriteAndAreEndedBeforeAMessage) {
  std::string out;
  {
    Console console(&out);
    console.Line("Compressing A.TXT...");
    console.Progress("60 -> 20");
    console.Progress("1090 -> 400");
    console.Line("Error Reading Input File: \"A.TXT\" ");  // arrives mid-progress
    console.Progress("1090 -> 424");
    console.EndLine();  // ends the progress line, no empty line
    console.Text("\xFE Checking File Integrity...");
    console.Line("OK!");
  }
  EXPECT_EQ(out,
            "Compressing A.TXT...\n"
            "\r60 -> 20\r1090 -> 400\n"
            "Error Reading Input File: \"A.TXT\" \n"
            "\r1090 -> 424\n"
            "\xE2\x96\xA0 Checking File Integrity...OK!\n");
}

TEST(Console, ColoursOnlyWhenAskedAndAlwaysReset) {
  std::string plain;
  std::string coloured;
  {
    Console a(&plain);
    Console b(&coloured, true);
    for (Console* c : {&a, &b}) {
      c->Coloured(Colour::LightBlue, "\xFE ");
      c->Coloured(Colour::White, "Complete");
      c->EndLine();
    }
  }
  EXPECT_EQ(plain, "\xE2\x96\xA0 Complete\n");
  EXPECT_EQ(coloured, "\x1b[94m\xE2\x96\xA0 \x1b[0m\x1b[97mComplete\x1b[0m\n");
}

// Every byte shows in its display form, wherever it falls in a run of plain
// ASCII: between others, at either end, alone.
TEST(Console, ShowsEveryByteInItsDisplayForm) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  for (const std::string& text : {all, std::string("\x7F"), std::string("ab\x7F"), std::string("\x80xy\xFE")}) {
    std::string shown;
    {
      Console console(&shown);
      console.Text(text);
      console.Progress(text);
    }
    EXPECT_EQ(shown, Cp437ToUtf8Display(text) + "\r" + Cp437ToUtf8Display(text));
  }
}

TEST(Console, NumbersHaveNoPadding) {
  std::string out;
  {
    Console console(&out);
    console.Number(0);
    console.Text(" ");
    console.Number(-2147483647 - 1);
    console.EndLine();
  }
  EXPECT_EQ(out, "0 -2147483648\n");
}

#ifndef _WIN32
std::string ContentsOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What a coding run shows: a long run of progress lines (far more than the
// console buffers), then messages, then progress left open at the end.
void ShowCodingRun(Console& console) {
  console.Line("Compressing A.TXT...");
  for (int block = 1; block <= 3000; ++block) console.Progress(std::to_string(block * 1024) + " -> \xFE");
  console.Line("Error Writing Output File: \"A.QVP\" ");
  console.Progress("7 -> 3");
}

// Into a file (no terminal) progress is held and written in large pieces;
// the bytes, their order and the last open line must be exactly what a
// terminal would have been given.
TEST(Console, OverAFileHoldsProgressYetWritesTheSameBytes) {
  test::ScratchDir dir;
  const std::filesystem::path log = dir / "console.log";
  std::string expected;
  {
    Console capture(&expected);
    ShowCodingRun(capture);
  }
  {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    Console console(File::Adopt(fd), false);
    console.Line("Compressing A.TXT...");
    console.Progress("1024 -> 300");
    EXPECT_EQ(ContentsOf(log), "Compressing A.TXT...\n") << "a progress line into a file is not written by itself";
    console.EndLine();
    EXPECT_EQ(ContentsOf(log), "Compressing A.TXT...\n\r1024 -> 300\n") << "a line end writes what is held";
  }
  {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    Console console(File::Adopt(fd), false);
    ShowCodingRun(console);
  }  // the last progress line goes out when the console ends
  EXPECT_EQ(ContentsOf(log), expected);
}

// A run ended by a termination signal leaves on a redirected console the
// progress it had drawn, as it would on a terminal: the handler writes out
// what the console still held.
TEST(ConsoleDeathTest, ATerminatedRunLeavesItsHeldProgress) {
  test::ScratchDir dir;
  const std::filesystem::path log = dir / "console.log";
  std::string expected;
  {
    Console capture(&expected);
    capture.Line("Compressing A.TXT...");
    for (int block = 1; block <= 40; ++block) capture.Progress(std::to_string(block * 1024) + " -> 300");
  }
  EXPECT_EXIT(
      {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(3);
        PrepareProgramProcess();
        Console& console = Console::Host();
        console.Line("Compressing A.TXT...");
        for (int block = 1; block <= 40; ++block) console.Progress(std::to_string(block * 1024) + " -> 300");
        ::raise(SIGTERM);
        std::_Exit(4);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(ContentsOf(log), expected);
}
#endif

}  // namespace
}  // namespace qv::platform
