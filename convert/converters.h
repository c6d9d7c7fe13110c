// What sets the two converters apart, one description each, for the
// two-phase skeleton (two_phase_conversion.h).  Each program instantiates
// exactly one of them; the descriptions live here so that code which runs a
// converter's logic in-process (the fuzz targets and their tests) runs
// exactly what the programs run.
#pragma once

#include <string_view>

#include "engine/drivers.h"
#include "format/headers.h"

namespace qv::convert {

// QVRev206: version 2.04 Rev B to version 2.06.  The new header carries the
// old stored name (scrambled), an empty password, and the attribute word and
// time stamp of the unpacked file.  The shown compressed size counts 24 bytes
// of header and prefix; a 2.06 archive carries 52, hence the remark.
struct ToVersion206 {
  static constexpr std::string_view Banner = "QVRevise v2.0 - Converts v2.04 Rev B Archives To v2.06";
  static constexpr std::string_view SizeRemark = "Output File Size Will Be Slightly Larger Than Shown Output File Size";
  static constexpr engine::Revision EngineRevision = engine::Revision::Current;
  static constexpr bool CarriesFileInfo = true;
  static constexpr format::Version OldVersion = format::Version::V204B;
  static constexpr format::Version NewVersion = format::Version::V206;
};

// QVRev204B: version 2.04 to version 2.04 Rev B, on the earlier engine
// revision, whose drivers show no name.  The Rev B header holds only the
// signature, the plain stored name and the size.  The shown compressed size
// counts 21 bytes of header and prefix; a Rev B archive carries 24.
struct ToVersion204B {
  static constexpr std::string_view Banner = "QVRevise v1.0 - Converts v2.04 Archives To v2.04 Rev B";
  static constexpr std::string_view SizeRemark = "Output File Size Will Be 3 Bytes Larger Than Shown Output File Size";
  static constexpr engine::Revision EngineRevision = engine::Revision::Earlier;
  static constexpr bool CarriesFileInfo = false;
  static constexpr format::Version OldVersion = format::Version::V204;
  static constexpr format::Version NewVersion = format::Version::V204B;
};

}  // namespace qv::convert
