// A run of `qv` (see run_qv.h): parse the line, collect the inputs the
// operands name (directories walked with -r), then, batch after batch in
// argument order, plan each input's job (plan.h) and run the batch on a
// pool, printing the results in that same order.
//
// A batch holds at most kBatch inputs, so a run over a drawer of any size
// keeps that many files open at once, well inside the usual limit of open
// files; the outputs planned by earlier batches still count against later
// ones.
#include "qv/run_qv.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/files.h"
#include "platform/terminal.h"
#include "qv.h"
#include "qv/jobs.h"
#include "qv/ordered_pool.h"
#include "qv/plan.h"

namespace qv {
namespace {

using cli::Operation;
using cli::Options;
using jobs::Job;

// Inputs planned and open at once.
constexpr std::size_t kBatch = 256;

// Messages and help: a standard error that takes nothing more is no reason to stop.
void Write(platform::File& file, const std::string& text) {
  if (!text.empty()) (void)platform::WriteAll(file, text.data(), text.size());
}

int ThreadBudget(const Options& options) {
  if (options.threads > 0) return options.threads;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

// The match finder's threads for a file coded alone: by default the
// library's count for every core, which leaves the coding thread a core of
// its own.
int FinderThreads(const Options& options) { return options.threads > 0 ? options.threads : qv_threads_every_core(); }

bool WritesStdout(const std::vector<Job>& jobs) {
  return std::any_of(jobs.begin(), jobs.end(), jobs::WritesStandardOutput);
}

// What the run prints as the jobs come in, in order.
struct Printer {
  const Options& options;
  QvStreams& streams;
  const jobs::Environment& env;
  std::map<std::string, std::string> written;  // each output put in place, with its input
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  bool headerShown = false;
  std::uint64_t listed = 0;
  std::uint64_t totalOriginal = 0;
  std::uint64_t totalCoded = 0;
  jobs::Severity worst = jobs::Severity::Ok;

  bool Deliver(jobs::Outcome& outcome, const std::string& inputPath);
  void Finish();

 private:
  bool Out(const std::string& text);
};

bool Printer::Out(const std::string& text) {
  if (text.empty()) return true;
  const platform::Status status = platform::WriteAll(streams.out, text.data(), text.size());
  if (status.ok()) return true;
  if (status.Is(EPIPE)) {
    streams.outBroken = true;
  } else {
    Write(streams.err, jobs::Message("stdout", status.Text()));
    worst = jobs::Severity::Error;
  }
  return false;
}

bool Printer::Deliver(jobs::Outcome& outcome, const std::string& inputPath) {
  if (outcome.stdoutBroken) {
    streams.outBroken = true;
    return false;
  }
  jobs::Deliver(outcome, inputPath, written, env);
  std::string lines = outcome.out;
  if (outcome.record && options.json) array.push_back(listing::ToJson(*outcome.record));
  if (outcome.record && options.operation == Operation::List && !options.json && outcome.record->probed) {
    if (!headerShown) lines = listing::HeaderLine() + lines;
    headerShown = true;
    lines += listing::RecordLine(*outcome.record);
    ++listed;
    totalOriginal += static_cast<std::uint64_t>(std::max<std::int32_t>(outcome.record->info.original_size, 0));
    totalCoded += outcome.record->info.coded_size;
  }
  Write(streams.err, outcome.err);
  worst = std::max(worst, outcome.severity);
  return Out(lines);
}

void Printer::Finish() {
  if (streams.outBroken) return;
  if (options.json) {
    (void)Out(array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  } else if (listed > 1) {
    (void)Out(listing::TotalsLine(listed, totalOriginal, totalCoded));
  }
}

int ExitStatus(jobs::Severity worst) {
  switch (worst) {
    case jobs::Severity::Ok:
      return 0;
    case jobs::Severity::Warning:
      return 2;
    case jobs::Severity::Error:
      return 1;
  }
  return 1;
}

int CommandLineError(QvStreams& streams, const std::string& reason) {
  Write(streams.err, "qv: " + reason + "\n" + cli::kTryHelp);
  return 1;
}

}  // namespace

QvStreams QvStreams::Host() {
  QvStreams s;  // the standard streams, borrowed
  s.inIsTerminal = platform::IsTerminal(s.in);
  s.outIsTerminal = platform::IsTerminal(s.out);
  s.errIsTerminal = platform::IsTerminal(s.err);
  return s;
}

int RunQv(const std::vector<std::string>& args, QvStreams& streams) {
  cli::ParsedCommandLine parsed = cli::ParseCommandLine(args);
  switch (parsed.action) {
    case cli::ParsedCommandLine::Action::Help:
      Write(streams.out, cli::HelpText());
      return 0;
    case cli::ParsedCommandLine::Action::Version:
      Write(streams.out, cli::VersionText(qv_version_string()));
      return 0;
    case cli::ParsedCommandLine::Action::Error:
      return CommandLineError(streams, parsed.error);
    case cli::ParsedCommandLine::Action::Run:
      break;
  }
  Options& options = parsed.options;
  if (options.files.empty()) {
    if (streams.inIsTerminal) return CommandLineError(streams, "no FILE given, and standard input is a terminal");
    options.files.emplace_back("-");
  }
  const bool archiveToStdout =
      options.operation == Operation::Compress && !options.outputPath &&
      (options.toStdout || std::find(options.files.begin(), options.files.end(), "-") != options.files.end());
  if (archiveToStdout && streams.outIsTerminal) {
    Write(streams.err, jobs::Message("stdout", "an archive is not written to a terminal (use -o or a redirection)"));
    return 1;
  }

  // -C DIR is made, with the folders below it, only for files written
  // there (see jobs::Deliver).
  jobs::Environment env;
  env.options = &options;
  env.stdoutFile = &streams.out;
  env.stderrFile = &streams.err;

  Printer printer{options, streams, env, {}};
  plan::Planner planner(options, streams, printer.written);
  std::vector<plan::Candidate> candidates = planner.Collect();
  const int budget = ThreadBudget(options);
  bool goOn = true;
  for (std::size_t start = 0; goOn && start < candidates.size(); start += kBatch) {
    const std::size_t end = std::min(candidates.size(), start + kBatch);
    std::vector<Job> jobs;
    jobs.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) jobs.push_back(planner.Plan(std::move(candidates[i])));

    const bool alone = WritesStdout(jobs) || candidates.size() == 1;
    // At most 64 files at once: every output being staged stays known to the
    // termination handler, which has room for that many.
    constexpr int kMostFilesAtOnce = 64;
    const int poolThreads = alone ? 1 : std::min(budget, kMostFilesAtOnce);
    env.libraryThreads = alone ? FinderThreads(options) : 1;
    env.progressBar = options.progress && options.verbosity > 0 && streams.errIsTerminal && poolThreads == 1;

    std::vector<jobs::Outcome> outcomes(jobs.size());
    pool::RunInOrder(
        jobs.size(), poolThreads, [&](std::size_t i) { outcomes[i] = jobs::RunJob(jobs[i], env); },
        [&](std::size_t i) {
          goOn = printer.Deliver(outcomes[i], jobs[i].input.path);
          outcomes[i] = jobs::Outcome{};  // printed: its buffers can go
          return goOn;
        });
  }
  printer.Finish();
  if (streams.outBroken) return 1;
  return ExitStatus(printer.worst);
}

}  // namespace qv
