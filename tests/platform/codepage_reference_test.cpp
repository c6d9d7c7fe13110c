// The code page 437 table against an independent reference: the C
// library's own CP437 converter (iconv), every byte in both directions.
//
// A wrong entry in the table would name restored files wrongly on disk and
// show names wrongly on the terminal, and no round trip through the table
// itself could notice.  The reference and the programs agree on every byte
// of the file-name form; the terminal form differs by design in one byte,
// 127, which the programs show as its glyph (U+2302) where the C library
// keeps the control character.  That byte is asserted on its own, with the
// code point typed here.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/codepage.h"

namespace qv::platform {
namespace {

// One conversion through iconv; nothing when the reference refuses it.
std::optional<std::string> Convert(const char* to, const char* from, const std::string& text) {
  const iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in = text;
  std::string out(16 * (text.size() + 1), '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  const std::size_t done = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  ::iconv_close(cd);
  if (done == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

class AgainstIconv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Convert("UTF-8", "CP437", "A")) GTEST_SKIP() << "the C library has no CP437 converter";
  }
};

TEST_F(AgainstIconv, EveryByteNamesTheSameCharacter) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::optional<std::string> reference = Convert("UTF-8", "CP437", Byte(b));
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(Cp437ToUtf8Name(Byte(b)), *reference);
    if (b != 0x7F) {
      EXPECT_EQ(Cp437ToUtf8Display(Byte(b)), *reference);
    }
  }
}

TEST_F(AgainstIconv, EveryCharacterComesBackAsItsByte) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    // The reference's character read by the programs, and the programs'
    // character read by the reference.
    EXPECT_EQ(Utf8ToCp437(*Convert("UTF-8", "CP437", Byte(b))), Byte(b));
    EXPECT_EQ(Convert("CP437", "UTF-8", Cp437ToUtf8Name(Byte(b))), Byte(b));
  }
}

TEST_F(AgainstIconv, ByteOneHundredTwentySevenIsShownAsItsGlyph) {
  const std::string house = "\xE2\x8C\x82";               // U+2302
  EXPECT_EQ(*Convert("UTF-8", "CP437", "\x7F"), "\x7F");  // the reference keeps the control
  EXPECT_EQ(Cp437ToUtf8Display("\x7F"), house);
  EXPECT_EQ(Cp437ToUtf8Name("\x7F"), "\x7F");
  // Typed on a command line, the glyph stands for byte 127; the reference
  // has no CP437 byte for it.
  EXPECT_EQ(Utf8ToCp437(house), "\x7F");
  EXPECT_FALSE(Convert("CP437", "UTF-8", house).has_value());
}

TEST_F(AgainstIconv, CharactersOutsideTheCodePageBecomeAQuestionMark) {
  // Each is refused by the reference as well.
  for (const std::string text : {"\xCE\xB2", "\xE2\x82\xAC", "\xF0\x9F\x90\x95"}) {  // β € 🐕
    SCOPED_TRACE(text);
    EXPECT_FALSE(Convert("CP437", "UTF-8", text).has_value());
    EXPECT_EQ(Utf8ToCp437(text), "?");
  }
}

}  // namespace
}  // namespace qv::platform
