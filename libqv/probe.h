// Telling the three archive versions apart, and reading their fields.
//
// 2.06 and 2.04 Rev B carry signatures ("QV2" and "QV" behind their length
// bytes); 2.04 carries none, its first byte is already the length of the
// stored name.  So a candidate is judged by its signature and then by its
// own consistency, in the order 2.06, Rev B, 2.04:
//
//  - 2.06: the header QVPack's extract command accepts (signature, a
//    stored name above a blank once unscrambled), except that any size of
//    0 or more is taken, the empty and one-byte files included.  The size
//    prefix is not consulted: a 2.06 header is recognised on its own, and
//    a prefix that disagrees with it is damage, found by the extract.
//  - Rev B: the signature is only three bytes, so the header must also
//    hold a plausible stored name and a size prefix that fits the coded
//    bytes behind it; otherwise the file is not a Rev B archive.
//  - 2.04: a plausible stored name and a fitting size prefix (QV_LIKELY).
//
// A plausible stored name is one the converters would unpack: 1 to 12
// bytes, none below 32, not a lone blank, not empty after its drive and
// directory part, not "." or "..".  A size prefix fits when it is at least
// 0 and the coded bytes behind the header are no fewer than the shortest
// and no more than the longest coding of that many bytes (bounds.h).
//
// A 2.04 archive whose stored name is "QV" or "QV2" begins exactly like a
// Rev B or a 2.06 header.  Consistency decides: read as that version, its
// name length is the byte after the 2.04 name, which the 2.04 writer
// leaves 0 (the room past a name is zero), so the reading fails and the
// 2.04 reading, which fits, wins.  The other way round, a 2.04 reading of
// a file with a signature must explain it: the room past its name must be
// zero, which rules out a cut 2.06 or Rev B header (there the byte after
// "QV2" or "QV" is the length of the real name).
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
