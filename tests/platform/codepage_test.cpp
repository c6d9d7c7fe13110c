/*
 * Checks the conversion between CP437 bytes and UTF-8 in both directions: fixed pairs first, then
 * all 256 byte values, then input without a CP437 form. Display and name conversion differ at byte
 * 127, yet one reverse function has to undo both.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::platform {
namespace {

TEST(CodePage, DisplayMapsEveryByteAndBack) {
  struct Case {
    std::string cp437;
    std::string utf8;
  };
  const Case cases[] = {
      {"\xFE Corrupt", "\xE2\x96\xA0 Corrupt"},  // the status bullet
      {"\x7F", "\xE2\x8C\x82"},                  // 127 shows as its glyph
      {"\x01\x1F", "\x01\x1F"},                  // control codes stay
      {"\x80\xE1\xFF", "\xC3\x87\xC3\x9F\xC2\xA0"},
      {"plain ASCII", "plain ASCII"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToUtf8Display(c.cp437), c.utf8);
    EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437);
  }
}

TEST(CodePage, AllBytesRoundTripThroughUtf8) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8Display(all)), all);
  EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8Name(all)), all);
}

TEST(CodePage, NamesKeepByte127AndUnknownCharactersBecomeQuestionMarks) {
  EXPECT_EQ(Cp437ToUtf8Name("A\x7F"), "A\x7F");
  EXPECT_EQ(Utf8ToCp437("\xE2\x82\xAC"), "?");  // euro sign: no CP437 form
  EXPECT_EQ(Utf8ToCp437("a\xC3"), "a?");        // cut-off sequence
  // Four bytes give one question mark, not four. The literal is split because "b" would otherwise
  // be read as a further hex digit of the escape.
  EXPECT_EQ(Utf8ToCp437("\xF0\x9F\x98\x80"
                        "b"),
            "?b");  // outside the basic plane
}

}  // namespace
}  // namespace qv::platform
