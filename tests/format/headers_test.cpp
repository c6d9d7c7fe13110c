// Header records as byte images: field offsets, short strings with their
// capped length byte and the recognition test of 2.06 headers.
#include "format/headers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "format/scrambler.h"

namespace qv::format {
namespace {

template <std::size_t N>
std::vector<std::uint8_t> Image(const HeaderImage<N>& header) {
  return {header.bytes.begin(), header.bytes.end()};
}

TEST(Header206, FieldsLandAtTheirOffsets) {
  Header206 header;
  header.Set(Header206::Signature, Header206::SignatureText);
  header.Set(Header206::FileName, "AB");
  header.Set(Header206::Password, "pw");
  header.SetAttributes(0x0121);
  header.SetTimeStamp(0x52645ACEu);
  header.SetOriginalSize(-2);
  const std::vector<std::uint8_t> expected = {
      3,    'Q',  'V',  '2',                              // Signature
      2,    'A',  'B',  0,    0, 0, 0, 0, 0, 0, 0, 0, 0,  // FileName
      2,    'p',  'w',  0,    0, 0, 0, 0, 0, 0, 0, 0, 0,  // Password
      0,    0,    0,    0,    0, 0, 0, 0,                 //
      0x21, 0x01,                                         // Attributes
      0xCE, 0x5A, 0x64, 0x52,                             // TimeStamp
      0xFE, 0xFF, 0xFF, 0xFF,                             // OriginalSize
  };
  EXPECT_EQ(Image(header), expected);
  EXPECT_EQ(header.Attributes(), 0x0121);
  EXPECT_EQ(header.TimeStamp(), 0x52645ACEu);
  EXPECT_EQ(header.OriginalSize(), -2);
}

TEST(Header204B, FieldsLandAtTheirOffsets) {
  Header204B header;
  header.Set(Header204B::Signature, Header204B::SignatureText);
  header.Set(Header204B::FileName, "ABCDEFGH.TXT");
  header.SetOriginalSize(0x01020304);
  const std::vector<std::uint8_t> expected = {2,   'Q', 'V', 12,  'A', 'B', 'C', 'D', 'E', 'F',
                                              'G', 'H', '.', 'T', 'X', 'T', 4,   3,   2,   1};
  EXPECT_EQ(Image(header), expected);
  EXPECT_EQ(header.OriginalSize(), 0x01020304);
}

TEST(Header204, NameComesFirstAndTheLastFourBytesAreLeftAlone) {
  Header204 header;
  header.bytes[13] = 0xAA;
  header.Set(Header204::FileName, "X.Y");
  EXPECT_EQ(Image(header), (std::vector<std::uint8_t>{3, 'X', '.', 'Y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0, 0, 0}));
  EXPECT_EQ(header.Get(Header204::FileName), "X.Y");
}

TEST(ShortStringField, LongTextIsCutToTheRoomAndShorterTextZeroesTheRest) {
  Header206 header;
  header.Set(Header206::Password, std::string(25, 'p'));
  EXPECT_EQ(header.bytes[17], 20);
  EXPECT_EQ(header.Get(Header206::Password), std::string(20, 'p'));
  EXPECT_EQ(header.bytes[38], 0);  // Attributes untouched
  header.Set(Header206::Password, "ab");
  EXPECT_EQ(header.Get(Header206::Password), "ab");
  EXPECT_TRUE(std::all_of(header.bytes.begin() + 20, header.bytes.begin() + 38, [](std::uint8_t b) { return b == 0; }));
}

TEST(ShortStringField, StoredLengthAboveTheRoomCountsAsTheRoom) {
  Header206 header;
  for (std::size_t i = 0; i < header.bytes.size(); ++i) header.bytes[i] = static_cast<std::uint8_t>(i);
  header.bytes[4] = 200;   // FileName claims 200 characters
  header.bytes[17] = 255;  // Password claims 255
  EXPECT_EQ(header.Length(Header206::FileName), 12u);
  EXPECT_EQ(header.Get(Header206::FileName).size(), 12u);
  EXPECT_EQ(header.Get(Header206::Password).size(), 20u);

  const Header206 before = header;
  ScrambleNames(header, ScrambleKey());
  for (std::size_t i = 0; i < header.bytes.size(); ++i) {
    const bool inside = (i >= 5 && i < 17) || (i >= 18 && i < 38);
    EXPECT_EQ(header.bytes[i] != before.bytes[i], inside) << "byte " << i;
  }
}

TEST(ScrambleNames, ScramblesBothFieldsOverTheirOwnLengths) {
  Header206 header;
  header.Set(Header206::FileName, "HELLO.TXT");
  header.Set(Header206::Password, "kelpie");
  ScrambleNames(header, ScrambleKey());
  // Worked out by hand for a key of 51 characters: byte i becomes
  // 51 * (i + 1) - 1 - d.
  const std::vector<std::uint8_t> name = {9, 0xEA, 0x20, 0x4C, 0x7F, 0xAF, 0x03, 0x10, 0x3F, 0x76, 0, 0, 0};
  const std::vector<std::uint8_t> password = {6, 0xC7, 0x00, 0x2C, 0x5B, 0x95, 0xCC, 0, 0, 0, 0,
                                              0, 0,    0,    0,    0,    0,    0,    0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(header.bytes.begin() + 4, header.bytes.begin() + 17), name);
  EXPECT_EQ(std::vector<std::uint8_t>(header.bytes.begin() + 17, header.bytes.begin() + 38), password);
  ScrambleNames(header, ScrambleKey());
  EXPECT_EQ(header.Get(Header206::FileName), "HELLO.TXT");
  EXPECT_EQ(header.Get(Header206::Password), "kelpie");
}

Header206 SoundHeader() {
  Header206 header;
  header.Set(Header206::Signature, "QV2");
  header.Set(Header206::FileName, "A.TXT");
  header.SetOriginalSize(2);
  return header;
}

TEST(LooksSound, SignatureNameAndSize) {
  struct Case {
    const char* what;
    void (*change)(Header206&);
    bool sound;
  };
  const Case cases[] = {
      {"sound", [](Header206&) {}, true},
      {"all zero (missing or empty archive)", [](Header206& h) { h = Header206{}; }, false},
      {"Rev B signature", [](Header206& h) { h.Set(Header206::Signature, "QV"); }, false},
      {"lower-case signature", [](Header206& h) { h.Set(Header206::Signature, "qv2"); }, false},
      {"signature length 4", [](Header206& h) { h.bytes[0] = 4; }, false},
      {"empty name", [](Header206& h) { h.Set(Header206::FileName, ""); }, false},
      {"single blank", [](Header206& h) { h.Set(Header206::FileName, " "); }, false},
      {"name starting below the blank",
       [](Header206& h) {
         h.Set(Header206::FileName,
               "\x1F"
               "A");
       },
       false},
      {"blank then more", [](Header206& h) { h.Set(Header206::FileName, " A"); }, true},
      {"size 1", [](Header206& h) { h.SetOriginalSize(1); }, false},
      {"size 0", [](Header206& h) { h.SetOriginalSize(0); }, false},
      {"negative size", [](Header206& h) { h.SetOriginalSize(-5); }, false},
      {"largest size", [](Header206& h) { h.SetOriginalSize(0x7FFFFFFF); }, true},
  };
  for (const Case& c : cases) {
    Header206 header = SoundHeader();
    c.change(header);
    EXPECT_EQ(LooksSound(header), c.sound) << c.what;
  }
}

}  // namespace
}  // namespace qv::format
