/*
 * Builds archives of three layouts as plain byte strings, and reads a 2.06 header back. Building
 * joins fixed-size fields in header order and appends the caller's coded stream unchanged; reading
 * picks the same fields out by offset. Names and password in a 2.06 header pass through one
 * scrambling step, which serves both directions.
 */
#include "tests/support/archive_builders.h"

#include <algorithm>

namespace qv::test {
namespace {

constexpr unsigned kKeyLength = 51;

// A short string of room `room`: its length byte, the first `room`
// characters, zeros after them.
std::string ShortString(std::string_view text, std::size_t room) {
  const std::string_view kept = text.substr(0, room);
  std::string field(room + 1, '\0');
  field[0] = static_cast<char>(kept.size());
  kept.copy(field.data() + 1, kept.size());
  return field;
}

// The length byte stays plain because it says how many characters to transform; the zeros after
// them are left alone. With "H" (72) first, 51 - 1 - 72 = -22 gives 234, and a second pass gives
// 50 - 234 = -184, which is 72 again.
std::string Scrambled(std::string field) {
  const std::size_t length = static_cast<unsigned char>(field[0]);
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned byte = static_cast<unsigned char>(field[1 + i]);
    field[1 + i] = static_cast<char>((kKeyLength * (i + 1) - 1 - byte) & 0xFF);
  }
  return field;
}

// `bytes` must not exceed 4, the width of the value being shifted.
std::string LittleEndian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

std::uint32_t LittleEndianAt(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// The characters of the short string at `at` (a length above the room
// counts as the room).
std::string FieldAt(const std::string& bytes, std::size_t at, std::size_t room) {
  const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(bytes[at]), room);
  return bytes.substr(at + 1, length);
}

std::string Unscrambled(std::string text) {
  std::string field = std::string(1, static_cast<char>(text.size())) + text;
  return Scrambled(field).substr(1);  // the transform is its own inverse
}

}  // namespace

Read206 ReadArchive206(std::string_view archive) {
  std::string bytes(archive.substr(0, 48));
  // Padding to the full header lets the fixed offsets below be read without bounds checks, even
  // for an empty archive.
  bytes.resize(48, '\0');
  Read206 header;
  header.signature = FieldAt(bytes, 0, 3);
  header.storedName = Unscrambled(FieldAt(bytes, 4, 12));
  header.password = Unscrambled(FieldAt(bytes, 17, 20));
  header.attributes = static_cast<std::uint16_t>(LittleEndianAt(bytes, 38, 2));
  header.timeStamp = LittleEndianAt(bytes, 40, 4);
  header.originalSize = static_cast<std::int32_t>(LittleEndianAt(bytes, 44, 4));
  return header;
}

std::int32_t StreamPrefix(std::string_view stream) {
  if (stream.size() < 4) return 0;
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(stream[static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(value);
}

std::string Archive206(const Fields206& fields, std::string_view stream) {
  // An explicit size overrides the stream's prefix, so a test can make the header and the stream
  // disagree.
  const auto size = static_cast<std::uint32_t>(fields.originalSize.value_or(StreamPrefix(stream)));
  return std::string("\x03QV2", 4) + Scrambled(ShortString(fields.storedName, 12)) +
         Scrambled(ShortString(fields.password, 20)) + LittleEndian(fields.attributes, 2) +
         LittleEndian(fields.timeStamp, 4) + LittleEndian(size, 4) + std::string(stream);
}

std::string Archive204B(std::string_view storedName, std::string_view stream) {
  const auto size = static_cast<std::uint32_t>(StreamPrefix(stream));
  return std::string("\x02QV", 3) + ShortString(storedName, 12) + LittleEndian(size, 4) + std::string(stream);
}

std::string Archive204(std::string_view storedName, std::string_view stream) {
  return ShortString(storedName, 12) + "\xAA\x55\xAA\x55" + std::string(stream);
}

}  // namespace qv::test
