// Planning a run of `qv`: the operands become candidates (directories
// walked with -r), and each candidate, in argument order, becomes a job.
//
// Planning is where everything that must not depend on timing is decided:
// the output of each job (so two inputs that would write one file are
// caught in argument order, not by whichever thread is first), the stored
// and restored names, and the passwords typed at a terminal (asked one
// archive after the other, before the work of their batch starts).  Each
// input is opened once, here, and an archive's header probed once, through
// the library; the job gets the open file and the probe, so the archive it
// decodes is the one whose restored name was chosen.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv/command_line.h"
#include "qv/jobs.h"
#include "qv/run_qv.h"

namespace qv::plan {

// An operand, or a file found below one, before it is opened.
struct Candidate {
  std::string path;  // host path, or "-" for standard input
  bool fromStdin = false;
  bool foundInDirectory = false;
  std::optional<std::string> refusal;   // already known to fail (a directory not listed, an entry not looked at)
  std::string below;                    // found by a walk: its folder below the operand ("1991/")
  std::optional<std::string> unwalked;  // found by a walk, neither a file nor a directory: why it is passed over
};

class Planner {
 public:
  // `written`: the outputs the run has put in place so far, each with its
  // input (kept by the delivery, see jobs::Deliver).
  Planner(const cli::Options& options, QvStreams& streams, const std::map<std::string, std::string>& written)
      : options_(options), streams_(streams), written_(written) {}

  // The candidates of the operands, in order.
  std::vector<Candidate> Collect() const;
  // Opens, probes and plans one candidate.  Call in argument order: an
  // output already planned for an earlier job is refused for a later one.
  jobs::Job Plan(Candidate candidate);

 private:
  void Walk(const std::string& root, const std::string& directory, std::vector<Candidate>& out) const;
  jobs::Work PlanCompress(const jobs::Input& in);
  jobs::Work PlanDecompress(const jobs::Input& in, const jobs::Probe& probe, std::optional<std::string> password);
  std::optional<std::string> PasswordFor(const jobs::Input& in, const jobs::Probe& probe);
  std::optional<jobs::Refusal> RefuseExisting(const std::optional<std::string>& path) const;
  std::string OutputFolder(const jobs::Input& in) const;
  std::optional<std::string> RestoredPath(const jobs::Input& in, const jobs::Probe& probe, std::string* warning,
                                          std::string* refusal) const;

  const cli::Options& options_;
  QvStreams& streams_;
  std::string stdinBytes_;
  bool stdinTaken_ = false;
  const std::map<std::string, std::string>& written_;
  std::optional<std::string> lastTyped_;  // the password typed last, tried first on the next archive
};

}  // namespace qv::plan
