// The `qv` program as a function: the command line in, the exit status
// out, with its three standard streams given as descriptors.  main() is a
// thin wrapper; tests and the fuzz target run it in-process.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace qv {

struct QvStreams {
  platform::File in = platform::File::StandardInput();
  platform::File out = platform::File::StandardOutput();
  platform::File err = platform::File::StandardError();
  bool inIsTerminal = false;
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  // Set by the run when the reader of standard output went away (EPIPE):
  // the run stopped quietly, and main() ends by SIGPIPE as a filter should.
  bool outBroken = false;

  // The process's own streams, with their terminal flags.
  static QvStreams Host();
};

// args[0] is the program name.  Returns 0 (all done), 1 (an error with any
// file, or a wrong command line) or 2 (warnings only).
int RunQv(const std::vector<std::string>& args, QvStreams& streams);

}  // namespace qv
