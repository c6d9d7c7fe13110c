// QVPack: packs one file into a .QVP archive, or restores it.
#include "pack/qvpack.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  qv::platform::PrepareProgramProcess();
  qv::platform::Console& console = qv::platform::Console::Host();
  const int code = qv::pack::RunQVPack(qv::platform::Arguments::FromProgram(argc, argv), console);
  console.Flush();
  return code;
}
