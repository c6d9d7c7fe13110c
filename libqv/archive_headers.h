// The header of a new archive, as the programs build it.
//
// 2.06 as QVPack's compress command fills it (name and password scrambled,
// the room past every string zero), Rev B as QVRev204B fills it, and 2.04
// with the four bytes after its name zero (nothing ever reads them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv.h"

namespace qv::lib {

// The header size of `version` (17, 20, 48), or 0 for no version.
std::size_t HeaderSize(int version);

// QV_OK when `fields` can be stored in an archive of `version`: a stored
// name a restore keeps as it is (format/names.h: 1 to 12 bytes, none below
// 32, no drive or directory part, not a lone blank, not "." or ".."); a
// password only for 2.06.
qv_result CheckFields(int version, const qv_archive_fields* fields);

// Writes the HeaderSize(version) bytes of the header for a stored file of
// `size` bytes (at most QV_MAX_ORIGINAL_SIZE) to `out`.
void WriteHeader(int version, const qv_archive_fields& fields, std::int32_t size, std::uint8_t* out);

}  // namespace qv::lib
