// Telling the three archive versions apart, and reading their fields.
//
// 2.06 and 2.04 Rev B carry signatures ("QV2" and "QV" behind their length
// bytes); 2.04 carries none, its first byte is already the length of the
// stored name.  A signature decides the version; a file without one is
// judged by its own consistency.  In the order 2.06, Rev B, 2.04:
//
//  - 2.06: the header QVPack's extract command accepts (signature, a
//    stored name above a blank once unscrambled), except that any size of
//    0 or more is taken, the empty and one-byte files included.
//  - Rev B: the signature, a whole header and a size of 0 or more.
//  - 2.04: a plausible stored name and a fitting size prefix (QV_LIKELY).
//
// For the signed versions neither the stored name nor the stream is judged
// here: an archive cut short, or one whose size prefix disagrees with its
// header, is still that version, and its damage is reported (from the head
// alone where it shows there, by the extract otherwise); a stored name is
// judged where a file is restored under it.  A plausible 2.04 name is one
// a restore keeps (format/names.h).  A size prefix fits when it is at
// least 0 and the coded bytes behind the header are no fewer than the
// shortest and no more than the longest coding of that many bytes
// (bounds.h).
//
// A 2.04 archive whose stored name is "QV" or "QV2" begins exactly like a
// Rev B or a 2.06 header, and stays 2.04: read as 2.06, its name length is
// the byte after the 2.04 name, which the 2.04 writer leaves 0 (the room
// past a name is zero), so that reading fails; and a Rev B signature gives
// way to a 2.04 reading that fits.  The other way round, a 2.04 reading of
// a file with a signature must explain it: the room past its name must be
// zero, which rules out a 2.06 or Rev B header (there the byte after "QV2"
// or "QV" is the length of the real name) unless that name is empty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qv.h"

namespace qv::lib {

// The header and size prefix bytes a probe needs: the 2.06 header and the
// prefix behind it.
inline constexpr std::size_t ProbeBytes = 52;
static_assert(ProbeBytes == QV_PROBE_HEAD_SIZE);

struct ArchiveView {
  qv_archive_info info{};
  // The stream's size prefix, when all four of its bytes are there.
  std::optional<std::int32_t> prefix;
  // The unscrambled 2.06 password (its first `passwordLength` bytes).
  std::array<char, 20> password{};
  std::size_t passwordLength = 0;

  std::string_view Password() const { return {password.data(), passwordLength}; }
};

// Judges `head`, the first bytes of an archive of `archiveSize` bytes; it
// holds at least min(archiveSize, ProbeBytes) bytes.  QV_OK or
// QV_NOT_ARCHIVE.
qv_result ProbeArchive(std::span<const std::uint8_t> head, std::uint64_t archiveSize, ArchiveView& view);

// The checks of an extract before any byte is decoded: the 2.06 password,
// judged as QVPack's extract command judges it (a protected archive opens
// only with the whole stored password), then the size prefix against the
// header.  QV_OK, QV_PASSWORD or QV_DAMAGED (with `damage`).
qv_result CheckBeforeDecoding(const ArchiveView& view, const char* password, qv_damage& damage);

}  // namespace qv::lib
