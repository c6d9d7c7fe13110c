// QVRev204B: converts a version 2.04 archive to version 2.04 Rev B.
//
// It carries the earlier engine revision, whose drivers show no name.  The
// Rev B header holds only the signature, the plain stored name and the size.
// The shown compressed size counts 21 bytes of header and prefix; a Rev B
// archive carries 24, hence the remark of the status block.
#include "convert/two_phase_conversion.h"

namespace qv::convert {

struct ToVersion204B {
  static constexpr std::string_view Banner = "QVRevise v1.0 - Converts v2.04 Archives To v2.04 Rev B";
  static constexpr std::string_view SizeRemark = "Output File Size Will Be 3 Bytes Larger Than Shown Output File Size";
  static constexpr engine::Revision EngineRevision = engine::Revision::Earlier;
  static constexpr bool CarriesFileInfo = false;
  using OldHeader = format::Header204;
  using NewHeader = format::Header204B;
};

}  // namespace qv::convert

int main(int argc, char** argv) { return qv::convert::ConverterMain<qv::convert::ToVersion204B>(argc, argv); }
