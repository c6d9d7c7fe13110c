#include "platform/console.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv::platform
