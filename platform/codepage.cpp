// Code page 437 <-> UTF-8.  One table of the 128 upper code points; the
// lower half is ASCII.  The reverse direction searches that table, which is
// fine for the few short strings (arguments) that take it.
#include "platform/codepage.h"

#include <array>
#include <cstdint>

namespace qv::platform {
namespace {

constexpr char32_t kHouse = 0x2302;  // glyph of byte 127

constexpr std::array<char32_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Every code point of the table lies below U+10000: three UTF-8 bytes at most.
static_assert(
    [] {
      for (const char32_t cp : kUpperHalf) {
        if (cp >= 0x10000) return false;
      }
      return kHouse < 0x10000;
    }(),
    "Utf8OfByte holds three bytes");
Utf8OfByte EncodeUtf8(char32_t cp) {
  if (cp < 0x80) return {{static_cast<char>(cp)}, 1};
  if (cp < 0x800) return {{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))}, 2};
  return {{static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
           static_cast<char>(0x80 | (cp & 0x3F))},
          3};
}

std::string ToUtf8(std::string_view cp437, bool display) {
  std::string out;
  out.reserve(cp437.size());
  for (const char c : cp437) out.append(Cp437ByteToUtf8(static_cast<std::uint8_t>(c), display).View());
  return out;
}

constexpr char kNoForm = '?';

// The CP437 byte of a code point, or kNoForm with `found` false.
char FromCodePoint(char32_t cp, bool& found) {
  found = true;
  if (cp < 0x80) return static_cast<char>(cp);
  if (cp == kHouse) return static_cast<char>(0x7F);
  for (std::size_t i = 0; i < kUpperHalf.size(); ++i) {
    if (kUpperHalf[i] == cp) return static_cast<char>(0x80 + i);
  }
  found = false;
  return kNoForm;
}

// Decodes one UTF-8 sequence at s[i]; advances i; returns U+FFFD when
// malformed (which has no CP437 form).
char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<std::uint8_t>(s[i++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size()) return 0xFFFD;
    const auto next = static_cast<std::uint8_t>(s[i]);
    if ((next & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (next & 0x3F);
    ++i;
  }
  return cp;
}

}  // namespace

Utf8OfByte Cp437ByteToUtf8(std::uint8_t byte, bool display) {
  if (byte >= 0x80) return EncodeUtf8(kUpperHalf[byte - 0x80]);
  if (byte == 0x7F && display) return EncodeUtf8(kHouse);
  return {{static_cast<char>(byte)}, 1};
}

std::string Cp437ToUtf8Display(std::string_view cp437) { return ToUtf8(cp437, true); }

std::string Cp437ToUtf8Name(std::string_view cp437) { return ToUtf8(cp437, false); }

std::string Utf8ToCp437(std::string_view utf8, std::size_t* replaced) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t missing = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    bool found = false;
    out.push_back(FromCodePoint(DecodeUtf8(utf8, i), found));
    if (!found) ++missing;
  }
  if (replaced != nullptr) *replaced = missing;
  return out;
}

}  // namespace qv::platform
