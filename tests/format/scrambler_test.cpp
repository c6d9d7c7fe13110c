// The header field scrambler: worked examples, the key-byte rule and the
// round trip that lets the extract side undo what the compress side did.
#include "format/scrambler.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::format {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Scrambled(Bytes data, std::string_view key, std::uint8_t direction, std::uint16_t count) {
  ScrambleField(data.data(), count, key, direction);
  return data;
}

Bytes Scrambled(Bytes data, std::string_view key, std::uint8_t direction) {
  const auto count = static_cast<std::uint16_t>(data.size());
  return Scrambled(std::move(data), key, direction, count);
}

TEST(ScrambleField, WorkedExamples) {
  struct Case {
    const char* what;
    std::string key;
    Bytes in;
    Bytes out;
  };
  const std::string key51(51, 'k');
  const Case cases[] = {
      {"any two-character key", "xy", {65, 66, 67}, {192, 193, 194}},
      {"and back", "xy", {192, 193, 194}, {65, 66, 67}},
      // One character c: the first byte becomes -d, byte i then c + i - 1 - d.
      {"one-character key", "\x10", {0, 5, 0x10, 200}, {0, 0x10 - 5, 0x10 + 1 - 0x10, 0x10 + 2 - 200 + 256}},
      {"first byte of a one-character key", "Z", {1}, {255}},
      // A 51-character key: byte i becomes 51 * (i + 1) - 1 - d.
      {"51-character key", key51, {'H', 'E', 'L', 'L', 'O'}, {0xEA, 0x20, 0x4C, 0x7F, 0xAF}},
      {"empty key", "", {1, 2, 3}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Scrambled(c.in, c.key, 1), c.out);
    EXPECT_EQ(Scrambled(c.in, c.key, 0), c.out);  // both directions agree
  }
}

TEST(ScrambleField, OnlyTheKeyLengthMattersFromTwoCharactersOn) {
  const Bytes name = {'R', 'E', 'P', 'O', 'R', 'T', '.', 'T', 'X', 'T', 0x00, 0xFF};
  EXPECT_EQ(Scrambled(name, "ab", 1), Scrambled(name, "\xFF\x01", 1));
  EXPECT_EQ(Scrambled(name, std::string(51, 'a'), 1), Scrambled(name, ScrambleKey(), 1));
  EXPECT_NE(Scrambled(name, "abc", 1), Scrambled(name, "ab", 1));
}

TEST(ScrambleField, TouchesOnlyCountBytes) {
  const Bytes room(22, 0x5A);
  for (std::uint16_t count : {0, 1, 12, 20}) {
    SCOPED_TRACE(count);
    const Bytes out = Scrambled(room, ScrambleKey(), 1, count);
    for (std::size_t i = 0; i < room.size(); ++i) {
      if (i < count) {
        EXPECT_NE(out[i], room[i]) << i;
      } else {
        EXPECT_EQ(out[i], room[i]) << i;
      }
    }
  }
}

TEST(ScrambleField, RoundTripsEveryFieldLength) {
  for (std::uint16_t count = 0; count <= 20; ++count) {
    SCOPED_TRACE(count);
    Bytes field(count);
    for (std::uint16_t i = 0; i < count; ++i) field[i] = static_cast<std::uint8_t>(37 * i + 3);
    for (std::string_view key : {ScrambleKey(), std::string_view("Q"), std::string_view("ab")}) {
      EXPECT_EQ(Scrambled(Scrambled(field, key, 1), key, 0), field);
    }
  }
}

TEST(ScrambleKey, HasTheFixedLengthOf51Characters) {
  // Archives pass between builds only when their keys have this length.
  EXPECT_EQ(ScrambleKey().size(), 51u);
  EXPECT_EQ(ScrambleKey().find('\0'), std::string_view::npos);
}

}  // namespace
}  // namespace qv::format
