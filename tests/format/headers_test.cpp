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

// The fixed-size byte array is copied into a vector so that headers of different sizes can be
// compared with a plain list of expected bytes, and so that a failed EXPECT_EQ prints the bytes.
template <std::size_t N>
std::vector<std::uint8_t> Image(const HeaderImage<N>& header) {
  return {header.bytes.begin(), header.bytes.end()};
}

// The offsets follow from the rows below: each text field takes one length byte plus its room, so
// Signature starts at 0, FileName at 4 (1 + 3), Password at 17 (4 + 1 + 12) and the attribute word
// at 38 (17 + 1 + 20). Numbers are stored low byte first, so 0x0121 becomes 21 01, and the size is
// two's complement, so -2 becomes FE FF FF FF. Distinct bytes in each number make a swapped order
// show up.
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

// The name here has exactly 12 characters, so it fills its room and the size follows at byte 16
// with no zero between them. A reader has to rely on the length byte, as there is no terminator.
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
  // Byte 13 is the first one after the name field (bytes 0 to 12). Setting "X.Y" zeroes the unused
  // room in bytes 4 to 12, and this mark would be lost if that clearing ran one byte too far. The
  // zeros expected in bytes 14 to 16 come from the header's initial state, since nothing sets
  // them.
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
  // The characters "ab" sit in bytes 18 and 19, so the range starts at 20. It held 'p' bytes from
  // the longer text, which must not survive behind the shorter one.
  EXPECT_TRUE(std::all_of(header.bytes.begin() + 20, header.bytes.begin() + 38, [](std::uint8_t b) { return b == 0; }));
}

TEST(ShortStringField, StoredLengthAboveTheRoomCountsAsTheRoom) {
  Header206 header;
  // The fill is not arbitrary. With the 51-character key, byte i of a field becomes 51 * (i + 1) -
  // 1 - d modulo 256, which leaves some values unchanged: a first byte of 25 gives 50 - 25 = 25.
  // None of the values put here meets such a point, and the check for changed bytes below depends
  // on that.
  for (std::size_t i = 0; i < header.bytes.size(); ++i) header.bytes[i] = static_cast<std::uint8_t>(i);
  header.bytes[4] = 200;   // FileName claims 200 characters
  header.bytes[17] = 255;  // Password claims 255
  EXPECT_EQ(header.Length(Header206::FileName), 12u);
  EXPECT_EQ(header.Get(Header206::FileName).size(), 12u);
  EXPECT_EQ(header.Get(Header206::Password).size(), 20u);

  const Header206 before = header;
  ScrambleNames(header, ScrambleKey());
  for (std::size_t i = 0; i < header.bytes.size(); ++i) {
    // The length bytes at 4 and 17 lie outside both ranges, so they stay plain. The claimed
    // lengths of 200 and 255 must be capped before scrambling, or the work on one field would run
    // into the next.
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
  // Each byte is replaced by a constant for its position minus itself, so a second pass restores
  // the text: 'H' is 72, 50 - 72 gives 0xEA (234), and 50 - 234 gives 72 again modulo 256. This
  // works only while the length bytes remain unscrambled, because they tell the second pass how
  // far to go.
  ScrambleNames(header, ScrambleKey());
  EXPECT_EQ(header.Get(Header206::FileName), "HELLO.TXT");
  EXPECT_EQ(header.Get(Header206::Password), "kelpie");
}

// Size 2 is the lower edge of what is accepted, as the size 1 case below is refused. Each case
// starts from a new header of this kind and spoils one thing, so its result can be put down to
// that change.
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
         // The literal is split because a hex escape takes in every hex digit after it: "\x1FA"
         // would be read as one escape, not as 0x1F followed by 'A'.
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
    // ReadHeader unscrambles a 2.06 name and password, so the plain fields set above must be
    // scrambled first; otherwise the name rules would be tested on garbled text.
    ScrambleNames(header, ScrambleKey());  // as a writer leaves it in the file
    EXPECT_EQ(LooksSound(ReadHeader(Version::V206, header.bytes)), c.sound) << c.what;
  }
}

// The one writer and the one reader: each version keeps its own fields and
// reads them back; a short head reads as if padded with zeros.
TEST(WriteAndReadHeader, EachVersionKeepsItsOwnFields) {
  const HeaderFields fields{
      .name = "REPORT.TXT", .password = "kelpie", .attributes = 0x21, .timeStamp = 0x58712345, .originalSize = 123456};
  struct Case {
    Version version;
    HeaderFields back;  // what the version keeps
  };
  const Case cases[] = {
      {Version::V206, fields},
      {Version::V204B, {.name = "REPORT.TXT", .originalSize = 123456}},
      {Version::V204, {.name = "REPORT.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    const HeaderBytes bytes = WriteHeader(c.version, fields);
    ASSERT_EQ(bytes.size, HeaderSize(c.version));
    const ReadFields read = ReadHeader(c.version, bytes.View());
    EXPECT_EQ(read.fields.name, c.back.name);
    EXPECT_EQ(read.fields.password, c.back.password);
    EXPECT_EQ(read.fields.attributes, c.back.attributes);
    EXPECT_EQ(read.fields.timeStamp, c.back.timeStamp);
    EXPECT_EQ(read.fields.originalSize, c.back.originalSize);
    EXPECT_EQ(read.signature, c.version != Version::V204);
    EXPECT_TRUE(read.nameRoomClear);
    EXPECT_FALSE(read.nameOverRoom);
  }
  // The 2.06 name is scrambled in the bytes, the other versions' plain.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(WriteHeader(Version::V204B, fields).bytes.data()) + 4, 10),
            "REPORT.TXT");
  // The name text starts at byte 5 here but at byte 4 in 2.04B, because the 2.06 signature is one
  // character longer.
  EXPECT_NE(std::string(reinterpret_cast<const char*>(WriteHeader(Version::V206, fields).bytes.data()) + 5, 10),
            "REPORT.TXT");
}

TEST(WriteAndReadHeader, ReadsWhatNoWriterLeaves) {
  // A name length above its room, a byte past the name, a cut head.
  Header204B over;
  over.Set(Header204B::Signature, Header204B::SignatureText);
  over.Set(Header204B::FileName, "ABCDEFGHIJKL");
  // The length byte says 200 while the room is 12. The reader reports the excess in a flag and
  // still returns the 12 characters that are there.
  over.bytes[Header204B::FileName.offset] = 200;
  const ReadFields readOver = ReadHeader(Version::V204B, over.bytes);
  EXPECT_TRUE(readOver.nameOverRoom);
  EXPECT_EQ(readOver.fields.name, "ABCDEFGHIJKL");

  Header204 dirty;
  dirty.Set(Header204::FileName, "QV");
  // "QV" occupies bytes 1 and 2, so byte 5 is inside the name's room but past its end.
  dirty.bytes[5] = 'x';
  EXPECT_FALSE(ReadHeader(Version::V204, dirty.bytes).nameRoomClear);

  const HeaderBytes whole = WriteHeader(Version::V206, {.name = "A.TXT", .originalSize = 77});
  // Twenty bytes cover the signature and the whole name field (bytes 0 to 16) but stop well short
  // of the size at byte 44, which therefore reads as 0 instead of 77.
  const ReadFields cut = ReadHeader(Version::V206, whole.View().first(20));
  EXPECT_TRUE(cut.signature);
  EXPECT_EQ(cut.fields.name, "A.TXT");
  EXPECT_EQ(cut.fields.originalSize, 0);
  EXPECT_FALSE(ReadHeader(Version::V206, {}).signature);
}

TEST(SizePrefix, TheFirstFourBytesLowFirstAndSigned) {
  // 0x2710 is 10000; the fifth byte belongs to what follows the prefix and must not affect the
  // result.
  const std::vector<std::uint8_t> stream{0x10, 0x27, 0x00, 0x00, 0xAB};
  EXPECT_EQ(ReadSizePrefix(stream), 10000);
  const std::vector<std::uint8_t> negative{0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(ReadSizePrefix(negative), -2);
  const std::vector<std::uint8_t> shortStream{0x10, 0x27, 0x00};
  EXPECT_EQ(ReadSizePrefix(shortStream), std::nullopt);
}

}  // namespace
}  // namespace qv::format
