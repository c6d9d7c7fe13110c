// One file's work in `qv`: compress, decompress, list, test or upgrade.
//
// A run plans every job first, in argument order, on one thread (what each
// job reads and writes, its stored name, a password typed at the terminal),
// then runs the jobs on a pool of threads.  A job touches nothing shared:
// its messages and its standard output go into its own Outcome, which the
// run prints in argument order, so the result is the same for any number of
// threads.  Only a job that writes to standard output itself (-c) runs
// alone on the calling thread, in order.
#pragma once

#include <optional>
#include <string>

#include "platform/files.h"
#include "qv/command_line.h"
#include "qv/listing.h"

namespace qv::jobs {

enum class Severity { Ok = 0, Warning = 1, Error = 2 };

struct Job {
  std::string path;  // host path, or "-" for standard input
  bool fromStdin = false;
  const std::string* stdinBytes = nullptr;  // standard input, read while planning
  bool foundInDirectory = false;            // from -r: a file that is no archive is passed over quietly
  std::string target;                       // the file to write ("" with -c, -l, -t)
  std::string storedName;                   // compress: CP437
  std::optional<std::string> password;      // CP437
  std::string restoredNameWarning;          // decompress: the stored name had to be changed
  // Set when planning already failed: the job only reports it.
  std::string plannedError;
  bool skip = false;  // nothing to do and nothing to say
};

struct Environment {
  const cli::Options* options = nullptr;
  platform::File* stdoutFile = nullptr;
  platform::File* stderrFile = nullptr;
  bool progressBar = false;  // standard error is a terminal and a bar is wanted
  int libraryThreads = 1;
};

struct Outcome {
  std::string out;  // for standard output
  std::string err;  // messages, one "qv: PATH: reason" line each
  Severity severity = Severity::Ok;
  std::string reason;                            // the reason of the last error, without the path
  std::optional<listing::ArchiveRecord> record;  // -l, -t
  bool stdoutBroken = false;                     // the reader of standard output went away
};

Outcome RunJob(const Job& job, const Environment& env);

// "qv: PATH: reason\n" with the path escaped for the terminal.
std::string Message(const std::string& path, const std::string& reason);

}  // namespace qv::jobs
