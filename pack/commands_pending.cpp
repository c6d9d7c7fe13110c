// The compress and extract commands are not part of this build yet: the
// program says so and fails rather than pretend to work.
#include "pack/qvpack.h"

namespace qv::pack {

int RunCompress(const CommandLine&, const platform::Arguments&, platform::Console& console) {
  console.Line("\xFE The compress command is not available in this build");
  return 1;
}

int RunExtract(const CommandLine&, const platform::Arguments&, platform::Console& console) {
  console.Line("\xFE The extract command is not available in this build");
  return 1;
}

}  // namespace qv::pack
