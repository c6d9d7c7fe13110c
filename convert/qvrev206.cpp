// QVRev206: converts a version 2.04 Rev B archive to version 2.06.
//
// The new header carries the old stored name (scrambled), an empty password,
// and the attribute word and time stamp of the unpacked file.  The shown
// compressed size counts 24 bytes of header and prefix; a 2.06 archive
// carries 52, hence the remark of the status block.
#include "convert/two_phase_conversion.h"

namespace qv::convert {

struct ToVersion206 {
  static constexpr std::string_view Banner = "QVRevise v2.0 - Converts v2.04 Rev B Archives To v2.06";
  static constexpr std::string_view SizeRemark = "Output File Size Will Be Slightly Larger Than Shown Output File Size";
  static constexpr engine::Revision EngineRevision = engine::Revision::Current;
  static constexpr bool CarriesFileInfo = true;
  using OldHeader = format::Header204B;
  using NewHeader = format::Header206;
};

}  // namespace qv::convert

int main(int argc, char** argv) { return qv::convert::ConverterMain<qv::convert::ToVersion206>(argc, argv); }
