// Texts every program of the suite shows alike.
#pragma once

#include <string_view>

namespace qv::host {

// The second line of every program's banner.
inline constexpr std::string_view MakerLine = "Rebuilt for today's systems by the QVPack maintainers";

}  // namespace qv::host
