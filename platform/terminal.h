// The terminal: whether a stream is one, and a line typed without echo.
#pragma once

#include <string>

#include "platform/files.h"

namespace qv::platform {

// Whether an open file is a terminal (a console on Windows).
bool IsTerminal(const File& file);

// Shows `prompt` on `promptTo` and reads one line from the terminal `from`
// with echo turned off (and back on afterwards, also when the read fails);
// the line end is not kept.  Echo goes off before the prompt shows and
// nothing typed ahead is discarded, so a quick typist loses nothing.  ENODATA
// at the end of the input before any character.
Status ReadSecretLine(File& from, File& promptTo, const std::string& prompt, std::string& line);

}  // namespace qv::platform
