// Packed DOS date and time <-> host time.
//
// Low 16 bits: hours (15..11), minutes (10..5), seconds / 2 (4..0); high 16
// bits: years since 1980 (15..9), month (8..5), day (4..0).  Host times are
// taken in local time (TZ), seconds rounded down to even.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace qv::platform {

// 0 for a time before 1980 or after 2107.
std::uint32_t PackDateTime(std::time_t when);

// The host time of a packed value; nothing for 0 or a value that is not a
// valid date and time (month 1-12, day within the month, hour 0-23, minute
// 0-59, seconds 0-58).
std::optional<std::time_t> UnpackDateTime(std::uint32_t packed);

}  // namespace qv::platform
