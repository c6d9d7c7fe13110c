// Code page 437, the byte set the programs work in.
//
// Console text, stored names and arguments are CP437 bytes inside the
// programs.  The host speaks UTF-8: text for the terminal and names for the
// file system are converted on the way out, arguments on the way in.  Bytes
// 0 to 31 stand for the control characters of the same code both ways; for
// the terminal byte 127 is shown as its glyph.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {

// The UTF-8 form of one CP437 byte (one to three bytes), for writers that
// convert into a buffer of their own without building a string.
struct Utf8OfByte {
  std::array<char, 3> bytes;
  std::uint8_t size;
  std::string_view View() const { return {bytes.data(), size}; }
};
// `display`: byte 127 shows as its glyph (the terminal form) rather than
// staying 127 (the file-name form).
Utf8OfByte Cp437ByteToUtf8(std::uint8_t byte, bool display);

// CP437 text as UTF-8 for the terminal (byte 127 shows as "⌂").
std::string Cp437ToUtf8Display(std::string_view cp437);
// A CP437 name as a UTF-8 name for the host file system (127 stays 127).
std::string Cp437ToUtf8Name(std::string_view cp437);
// UTF-8 text as CP437; a character without a CP437 form (or a malformed
// sequence) becomes "?", and `replaced` (when given) counts those.
std::string Utf8ToCp437(std::string_view utf8, std::size_t* replaced = nullptr);

}  // namespace qv::platform
