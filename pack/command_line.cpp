/*
 * Cuts the arguments to their slots, then picks the command from the switch and the split name;
 * for "-c" the extension can still turn compressing into extracting.
 */
#include "pack/command_line.h"

#include "platform/text.h"

namespace qv::pack {

using platform::CutTo;
using platform::GreaterThanBlank;
using platform::UpperCased;

namespace {

// Splits before upper-casing nameArg, so namePart keeps the typed case that Extract needs;
// ParseCommandLine raises it for Compress.
void SplitName(CommandLine& line) {
  const platform::PathParts parts = platform::SplitPath(line.nameArg);
  line.namePart = parts.name;
  line.extPart = UpperCased(parts.ext);
  line.nameArg = UpperCased(line.nameArg);
}

}  // namespace

CommandLine ParseCommandLine(const platform::Arguments& args) {
  CommandLine line;
  // A wrong count returns the default line, which is Command::Usage with empty slots.
  if (args.Count() < MinArguments || args.Count() > MaxArguments) return line;

  line.modeArg = CutTo(args.Word(1), 2);
  line.nameArg = CutTo(args.Word(2), 12);
  line.optionArg = CutTo(args.Word(3), 2);
  line.valueArg = CutTo(args.Word(4), 255);

  if (line.modeArg == "-c" && GreaterThanBlank(line.nameArg)) {
    SplitName(line);
    if (line.optionArg == "-t" && GreaterThanBlank(line.valueArg)) line.packPassword = CutTo(line.valueArg, 20);
    if (line.extPart == ".QVP") {
      line.command = Command::Extract;  // a compress request naming an archive extracts it
    } else {
      line.namePart = UpperCased(line.namePart);
      line.command = Command::Compress;
    }
  } else if (line.modeArg == "-e" && GreaterThanBlank(line.nameArg)) {
    SplitName(line);
    line.command = Command::Extract;
  } else {
    line.command = Command::InvalidParameters;
  }
  return line;
}

}  // namespace qv::pack
