// The three archive header layouts, and the one writer and the one reader
// of each.
//
// Every program and the library make a header with WriteHeader and read one
// with ReadHeader, and take a stream's size prefix with ReadSizePrefix:
// for a bit-exact format each copy of a layout would be a place where a
// silent difference begins.  Inside, a header record is exactly the bytes
// of its layout, zero-filled at start, so it is written and read as one
// block and a short read leaves the missing bytes zero.  Fields are reached
// through a table of offsets; string fields are short strings (a length
// byte and a fixed room), and a stored length above the room counts as the
// room, so no length byte ever reaches outside its field.  Integers are
// little-endian.
//
//   version     record      size  fields
//   2.06        Header206    48   Signature "QV2", FileName*, Password*,
//                                 Attributes, TimeStamp, OriginalSize
//   2.04 Rev B  Header204B   20   Signature "QV", FileName, OriginalSize
//   2.04        Header204    17   FileName (4 bytes after it never read)
//   (* scrambled)
//
// Behind every header: the coded stream, whose first four bytes are the
// signed little-endian size of the stored file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::format {

// The room of the stored name in every layout: an 8.3 name with its dot.
inline constexpr std::size_t NameRoom = 12;
inline constexpr std::size_t PasswordRoom = 20;

// The format's one reading of a 32-bit little-endian word: header fields
// and the stream's size prefix alike.
constexpr std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

struct StringField {
  std::size_t offset;  // of the length byte
  std::size_t room;
};

template <std::size_t N>
struct HeaderImage {
  static constexpr std::size_t Size = N;
  std::array<std::uint8_t, N> bytes{};

  std::string Get(StringField f) const {
    const std::size_t length = Length(f);
    return std::string(reinterpret_cast<const char*>(bytes.data() + f.offset + 1), length);
  }
  // Stores `text` cut to the room; the room past it is zeroed.
  void Set(StringField f, std::string_view text) {
    const std::size_t length = text.size() < f.room ? text.size() : f.room;
    bytes[f.offset] = static_cast<std::uint8_t>(length);
    for (std::size_t i = 0; i < f.room; ++i) {
      bytes[f.offset + 1 + i] = i < length ? static_cast<std::uint8_t>(text[i]) : 0;
    }
  }
  // The field's length byte, capped at its room.
  std::size_t Length(StringField f) const { return bytes[f.offset] < f.room ? bytes[f.offset] : f.room; }
  std::uint8_t* Chars(StringField f) { return bytes.data() + f.offset + 1; }

  std::uint32_t GetU32(std::size_t at) const { return LittleEndian32(bytes.data() + at); }
  void SetU32(std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::uint16_t GetU16(std::size_t at) const { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); }
  void SetU16(std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<std::uint8_t>(v);
    bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
};

struct Header206 : HeaderImage<48> {
  static constexpr StringField Signature{0, 3};
  static constexpr StringField FileName{4, NameRoom};
  static constexpr StringField Password{17, PasswordRoom};
  static constexpr std::size_t AttributesAt = 38;
  static constexpr std::size_t TimeStampAt = 40;
  static constexpr std::size_t OriginalSizeAt = 44;
  static constexpr std::string_view SignatureText = "QV2";

  std::uint16_t Attributes() const { return GetU16(AttributesAt); }
  void SetAttributes(std::uint16_t v) { SetU16(AttributesAt, v); }
  std::uint32_t TimeStamp() const { return GetU32(TimeStampAt); }
  void SetTimeStamp(std::uint32_t v) { SetU32(TimeStampAt, v); }
  std::int32_t OriginalSize() const { return static_cast<std::int32_t>(GetU32(OriginalSizeAt)); }
  void SetOriginalSize(std::int32_t v) { SetU32(OriginalSizeAt, static_cast<std::uint32_t>(v)); }
};

struct Header204B : HeaderImage<20> {
  static constexpr StringField Signature{0, 2};
  static constexpr StringField FileName{3, NameRoom};
  static constexpr std::size_t OriginalSizeAt = 16;
  static constexpr std::string_view SignatureText = "QV";

  std::int32_t OriginalSize() const { return static_cast<std::int32_t>(GetU32(OriginalSizeAt)); }
  void SetOriginalSize(std::int32_t v) { SetU32(OriginalSizeAt, static_cast<std::uint32_t>(v)); }
};

struct Header204 : HeaderImage<17> {
  static constexpr StringField FileName{0, NameRoom};
};

// Scrambles (or unscrambles: the transform is its own inverse) FileName and
// Password of a 2.06 header in place, each over its own length.
void ScrambleNames(Header206& header, std::string_view key);

// The versions, numbered as the library numbers them.
enum class Version { V204 = 1, V204B = 2, V206 = 3 };

inline constexpr std::size_t LargestHeader = Header206::Size;
inline constexpr std::size_t SizePrefixBytes = 4;

constexpr std::size_t HeaderSize(Version version) {
  return version == Version::V206 ? Header206::Size : version == Version::V204B ? Header204B::Size : Header204::Size;
}

// What a header carries.  Each version stores only its own fields (2.04:
// the name; Rev B: the name and the size; 2.06: all of them); strings
// longer than their room keep its length.
struct HeaderFields {
  std::string name{};
  std::string password{};
  std::uint16_t attributes = 0;
  std::uint32_t timeStamp = 0;
  std::int32_t originalSize = 0;
};

struct HeaderBytes {
  std::array<std::uint8_t, LargestHeader> bytes{};
  std::size_t size = 0;
  std::span<const std::uint8_t> View() const { return {bytes.data(), size}; }
};

// The header of `version` for `fields`: the signature, the fields, zero in
// every room past a string (and in the four unread bytes of 2.04), the
// 2.06 name and password scrambled.
HeaderBytes WriteHeader(Version version, const HeaderFields& fields);

// A header as read from the first bytes of a file (bytes missing from
// `head` read as zero, as a short block read leaves them).
struct ReadFields {
  HeaderFields fields;         // the 2.06 name and password unscrambled
  bool signature = false;      // 2.06 and Rev B: its length byte and characters are there
  bool nameOverRoom = false;   // the name's length byte says more than its room
  bool nameRoomClear = false;  // the room past the name is all zero, as every writer leaves it
};
ReadFields ReadHeader(Version version, std::span<const std::uint8_t> head);

// The size prefix at the start of a coded stream, when all four bytes are
// there.
std::optional<std::int32_t> ReadSizePrefix(std::span<const std::uint8_t> stream);

// The test QVPack makes before it uses a 2.06 header: the signature is
// "QV2", the (unscrambled) FileName is greater than a blank, and
// OriginalSize is at least 2.
bool LooksSound(const ReadFields& header);

}  // namespace qv::format
