// QVPack as a whole: start-up, banner, argument check and dispatch to the
// compress or extract command.  Returns the exit code.
#pragma once

#include "pack/command_line.h"
#include "platform/arguments.h"
#include "platform/console.h"

namespace qv::pack {

inline constexpr const char* BannerLine = "QVPack v2.06 - Single File Compressor/Uncompressor";

int RunQVPack(const platform::Arguments& args, platform::Console& console);

// The two commands (compress.cpp, extract.cpp).
int RunCompress(const CommandLine& line, const platform::Arguments& args, platform::Console& console);
int RunExtract(const CommandLine& line, const platform::Arguments& args, platform::Console& console);

}  // namespace qv::pack
