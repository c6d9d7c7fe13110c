// qv: one program for .QVP archives of every version (see run_qv.h).
//
// SIGPIPE is ignored while the run goes on, so that a reader that goes away
// (`qv -dc BIG.QVP | head`) surfaces as EPIPE: the run stops quietly and
// removes what it staged, and only then the process ends by SIGPIPE, as a
// filter in a pipeline is expected to.  The rest of the process set-up is
// the programs' own (platform/process.h): SIGINT, SIGTERM and SIGHUP remove
// every staged temporary file before the process ends by them.
#include "platform/process.h"
#include "qv/run_qv.h"

int main(int argc, char** argv) {
  qv::platform::PrepareProgramProcess();  // SIGPIPE and SIGXFSZ ignored among the rest
  qv::QvStreams streams = qv::QvStreams::Host();
  const int status = qv::RunQv(qv::platform::ProgramArguments(argc, argv), streams);
  if (streams.outBroken) qv::platform::EndByBrokenPipe();
  return status;
}
