/*
 * Prints the banner, has the arguments parsed into one command, and hands that command to its
 * runner, whose return value becomes the exit code. Usage and invalid parameters are answered here
 * with text and code 1, so neither runner starts.
 */
#include "pack/qvpack.h"

#include "host/program_texts.h"

namespace qv::pack {
namespace {

constexpr const char* kUsage[] = {
    "Usage (Compress): QVPack -c <filename> -t [password]",
    "Usage (Uncompress): QVPack -e <filename.QVP> -p [path for decompressed file] -t [password]",
    "",
    "QVPack -c MYFILE.TXT -t kelpie -> Compresses MYFILE.TXT To MYFILE.QVP",
    "QVPack -e MYFILE.QVP -> Uncompresses MYFILE.QVP To MYFILE.TXT",
    "QVPack -e MYFILE.QVP -p C:\\ -t kelpie -> Uncompresses MYFILE.QVP To",
    "C:\\MYFILE.TXT",
    "",
};

}  // namespace

int RunQVPack(const platform::Arguments& args, platform::Console& console) {
  console.Line(BannerLine);
  console.Line(host::MakerLine);
  const CommandLine line = ParseCommandLine(args);
  switch (line.command) {
    case Command::Usage:
      for (const char* text : kUsage) console.Line(text);
      return 1;
    case Command::InvalidParameters:
      console.Line("\xFE Invalid Parameters Specified");
      return 1;
    case Command::Compress:
      return RunCompress(line, args, console);
    case Command::Extract:
      return RunExtract(line, args, console);
  }
  // Each case above returns, so only a command value without a case gets here, and it ends as a
  // failure.
  return 1;
}

}  // namespace qv::pack
