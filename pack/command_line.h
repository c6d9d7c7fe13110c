// QVPack's command line: the argument slots, the split of the file name and
// the choice between the compress and the extract command.
//
// The slots keep the room of their short strings (2, 12, 2 and 255
// characters), so an argument that merely begins with "-c", "-e" or "-t"
// counts as that switch, and a long file name is cut to 12 characters before
// it is split.
#pragma once

#include <string>

#include "platform/arguments.h"

namespace qv::pack {

enum class Command {
  Usage,              // fewer than 2 or more than 6 arguments
  InvalidParameters,  // neither "-c" nor "-e" with a name
  Compress,
  Extract,
};

struct CommandLine {
  Command command = Command::Usage;
  std::string modeArg;       // argument 1, room 2
  std::string nameArg;       // argument 2, room 12; upper-cased after the split
  std::string optionArg;     // argument 3, room 2
  std::string valueArg;      // argument 4, room 255: password or restore prefix
  std::string namePart;      // room 8; upper-case for Compress, as typed for Extract
  std::string extPart;       // room 4, upper-case
  std::string packPassword;  // room 20; only "-c NAME -t PASSWORD" sets it
};

inline constexpr int MinArguments = 2;
inline constexpr int MaxArguments = 6;

CommandLine ParseCommandLine(const platform::Arguments& args);

}  // namespace qv::pack
