// Whole coded streams for the C API: in memory and through callbacks.
//
// Each function makes its engine state, opens the channels of its kind,
// runs one driver and turns the driver's outcome and the host's state into
// a qv_result.  Arguments are checked by the callers (api.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qv.h"

namespace qv::lib {

// Codes in[0, inSize) into out; `written` is the stream's length on QV_OK.
// `threads` as for qv_pack_threads.
qv_result PackIntoBuffer(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t capacity,
                         std::size_t& written, int threads = 1);

// Expands the stream at `in`; `written` is the stored length on QV_OK, and
// on QV_DAMAGED the bytes that decoded before the damage was found.
qv_result UnpackIntoBuffer(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t capacity,
                           std::size_t& written, qv_damage& damage);

// Decodes the stream at `in` without keeping its bytes, to check it and to
// find its end: `used` is the stream's length (the byte that holds its last
// bit included) on QV_OK; `damage` on QV_DAMAGED.
qv_result MeasureStream(const std::uint8_t* in, std::size_t inSize, std::uint64_t& used, qv_damage& damage);

// Codes exactly `size` bytes read through s.read into s.write, the match
// finder on s.threads threads.
qv_result PackThroughCallbacks(qv_stream& s, std::uint64_t size);

// Expands one stream read through s.read (first `preread`, then at most
// up to s.bytes_in == inputLimit) into s.write; s.damage on QV_DAMAGED.
qv_result UnpackThroughCallbacks(qv_stream& s, std::uint64_t inputLimit, std::span<const std::uint8_t> preread);

}  // namespace qv::lib
