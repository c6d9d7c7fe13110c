// One file's work in `qv`: compress, decompress, list, test or upgrade.
//
// The planner (plan.h) opens each input once, probes an archive once
// through the library, and decides everything that must not depend on
// timing: what the job writes, the stored or restored name, a password
// typed at the terminal, or the error the job only reports.  It hands the
// job an open file and that probe; the job never opens its input again, so
// the archive it decodes is the one whose name was planned.
//
// A job touches nothing shared: its messages and its standard output go
// into its own Outcome, which the run prints in argument order, so the
// result is the same for any number of threads.  Only a job that writes to
// standard output itself (-c) runs alone on the calling thread, in order.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/files.h"
#include "qv.h"
#include "qv/command_line.h"
#include "qv/listing.h"

namespace qv::jobs {

enum class Severity { Ok = 0, Warning = 1, Error = 2 };

// What a job reads: an open file, or standard input held in memory (its
// length must be known before coding starts, and it can be read once only).
struct Input {
  std::string path;  // host path, or "-" for standard input
  bool fromStdin = false;
  bool foundInDirectory = false;        // from -r: a file that is no archive is passed over quietly
  std::string below;                    // from -r: its folder below the operand ("1991/"), kept under -C
  platform::File file;                  // open unless standard input, or a pipe its job opens
  platform::EntryInfo entry;            // of the open file
  const std::string* memory = nullptr;  // standard input, read while planning
};

// An archive's header as the planner's probe read it.  A pipe is probed by
// its job, once it has read what the pipe holds (`probed` false until then).
struct Probe {
  bool probed = false;
  qv_result result = QV_OK;
  qv_archive_info info{};
  int readError = 0;  // for QV_IO: the host's reason
  std::string head;   // the bytes probed (to try a password on)
};

// Where an output goes: a file (staged beside it), or standard output.
struct Output {
  std::optional<std::string> path;  // none: standard output
};

struct Compress {
  std::string storedName;    // CP437, the DOS form
  bool nameChanged = false;  // says more than a change of case of what was typed
  Output output;
  std::string password;  // CP437, "" for none
};
struct Decompress {
  Probe probe;
  Output output;
  std::optional<std::string> password;  // CP437
  std::string restoredNameWarning;      // the stored name had to be changed
};
struct List {
  Probe probe;
};
struct Test {
  Probe probe;
  std::string restoredPath;  // --sha256: where -d with the same options restores the file
};
struct Upgrade {
  Probe probe;
  std::optional<std::string> password;
  bool dropsPassword = false;  // a protected archive to a version without one
};
// Planning failed: the job only reports why.
struct Refusal {
  std::string reason;
  listing::Status status = listing::Status::Refused;
  std::string about;  // the file the message names, when not the input (an output that exists)
};
// -r passing over a file that is no archive: a record, named with -v only.
struct PassOver {};
// -r passing over an entry that is neither a regular file nor a directory
// (a symbolic link, a pipe, a device, a socket): never opened, and warned
// even with -q, as every warning is; it has no record, as it was not read.
struct Unwalked {
  std::string reason;
};

using Work = std::variant<Compress, Decompress, List, Test, Upgrade, Refusal, PassOver, Unwalked>;

struct Job {
  Input input;
  Work work;
};

struct Environment {
  const cli::Options* options = nullptr;
  platform::File* stdoutFile = nullptr;
  platform::File* stderrFile = nullptr;
  bool progressBar = false;  // standard error is a terminal and a bar is wanted
  int libraryThreads = 1;
};

// A file a job has written and flushed, put in place when its outcome is
// delivered: outputs are claimed in argument order among the files that
// are actually written, so a failed job takes no name from a later one.
struct Pending {
  std::unique_ptr<platform::StagedOutput> staged;
  std::string target;
  std::string out;  // printed once the file is in place
  std::string err;
  bool removeInput = false;  // --rm
};

struct Outcome {
  std::string out;  // for standard output
  std::string err;  // messages, one "qv: PATH: reason" line each
  Severity severity = Severity::Ok;
  std::string reason;                            // the reason of the last error, without the path
  std::optional<listing::ArchiveRecord> record;  // every operation but -u
  std::optional<Pending> pending;
  bool stdoutBroken = false;  // the reader of standard output went away
};

// Puts a pending output in place (called in argument order, on one
// thread): refused when an earlier job of the run wrote the same file.
// `written` maps each file written so far to its input.
void Deliver(Outcome& o, const std::string& inputPath, std::map<std::string, std::string>& written,
             const Environment& env);

Outcome RunJob(Job& job, const Environment& env);

// Whether the job writes the stored or archive bytes to standard output.
bool WritesStandardOutput(const Job& job);
// The file the job writes, if any.
const std::optional<std::string>* OutputPathOf(const Job& job);

// "qv: PATH: reason\n" with the path escaped for the terminal.
std::string Message(const std::string& path, const std::string& reason);

}  // namespace qv::jobs
