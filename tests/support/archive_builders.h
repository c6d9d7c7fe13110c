// Archives built byte by byte from the documented layouts, independently of
// format/: a test that builds its archive here and reads it with the
// programs checks the programs' reading of the layout, not the layout code
// against itself.
//
//   2.06        48 bytes: "\x03QV2", name (length + 12, scrambled), password
//               (length + 20, scrambled), attribute word (16 bits), time
//               stamp (32 bits), original size (32 bits, signed)
//   2.04 Rev B  20 bytes: "\x02QV", name (length + 12, plain), original size
//   2.04        17 bytes: name (length + 12, plain), 4 bytes nothing reads
//
// All integers little-endian; a string room past its length is zero.  The
// scrambled characters follow the field scrambler's closed form for a key
// of 51 characters: byte i becomes 51 * (i + 1) - 1 - byte, modulo 256.  The
// coded stream (size prefix and bits) comes from the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::test {

struct Fields206 {
  std::string storedName = "HELLO.TXT";
  std::string password;
  std::uint16_t attributes = 32;
  std::uint32_t timeStamp = 0;
  // The header's size; by default the stream's own prefix (0 without one).
  std::optional<std::int32_t> originalSize;
};

std::string Archive206(const Fields206& fields, std::string_view stream);
// The Rev B size is the stream's prefix.  The four unread bytes of a 2.04
// header hold a marker (AA 55 AA 55), so a reader that used them shows.
std::string Archive204B(std::string_view storedName, std::string_view stream);
std::string Archive204(std::string_view storedName, std::string_view stream);

// A 2.06 header read back byte by byte, its two names unscrambled (a file
// shorter than the header reads as if padded with zeros).
struct Read206 {
  std::string signature;
  std::string storedName;
  std::string password;
  std::uint16_t attributes = 0;
  std::uint32_t timeStamp = 0;
  std::int32_t originalSize = 0;
};
Read206 ReadArchive206(std::string_view archive);

// The size prefix of a coded stream, as a reader takes it (0 when the
// stream is shorter than its prefix).
std::int32_t StreamPrefix(std::string_view stream);

}  // namespace qv::test
