// A run of `qv` (see run_qv.h): parse the line, turn the operands into
// jobs (directories walked with -r, standard input read once), plan each
// job's output in argument order, then run the jobs on a pool and print
// their results in that same order.
//
// Planning is where everything that must not depend on timing is decided:
// the output of each job (so two inputs that would write one file are
// caught in argument order, not by whichever thread is first), and the
// passwords typed at a terminal (asked one archive after the other, before
// any work starts).  The jobs themselves share nothing.
#include "qv/run_qv.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "qv.h"
#include "qv/jobs.h"
#include "qv/names.h"
#include "qv/ordered_pool.h"
#include "qv/transfer.h"

namespace qv {
namespace {

using cli::Operation;
using cli::Options;
using jobs::Job;

// Standard input may be an archive or a file of up to 2 GiB - 1 bytes; an
// archive of such a file is a little longer.
constexpr std::uint64_t kStdinLimit = std::uint64_t{QV_MAX_ORIGINAL_SIZE} * 2;

// Messages and help: a standard error that takes nothing more is no reason to stop.
void Write(platform::File& file, const std::string& text) {
  if (!text.empty()) (void)platform::WriteAll(file, text.data(), text.size());
}

struct Planner {
  const Options& options;
  QvStreams& streams;
  std::vector<Job> jobs;
  std::string stdinBytes;
  bool stdinTaken = false;

  void AddOperand(const std::string& operand);
  void Walk(const std::string& directory);
  void PlanOutput(Job& job);
  void CatchSharedOutputs();

 private:
  qv_result ProbeInput(const Job& job, qv_archive_info& info, int& error) const;
  void PlanRestoredName(Job& job, const qv_archive_info& info);
  void AskPassword(Job& job);
};

void Planner::AddOperand(const std::string& operand) {
  Job job;
  job.path = operand;
  if (operand == "-") {
    job.fromStdin = true;
    if (stdinTaken) {
      job.plannedError = "standard input can be read once only";
    } else {
      stdinTaken = true;
      int error = 0;
      if (!transfer::ReadAll(streams.in, stdinBytes, kStdinLimit, &error)) {
        job.plannedError = error != 0 ? platform::ErrorText(error) : qv_result_string(QV_TOO_LARGE);
      }
      job.stdinBytes = &stdinBytes;
    }
    jobs.push_back(std::move(job));
    return;
  }
  platform::EntryInfo entry;
  const platform::Status inspected = platform::Inspect(operand, platform::Links::Follow, entry);
  if (!inspected.ok()) {
    job.plannedError = inspected.Text();
  } else if (entry.kind == platform::EntryKind::Directory) {
    if (options.recursive) return Walk(operand);
    job.plannedError = platform::ErrorText(EISDIR);
  }
  jobs.push_back(std::move(job));
}

// Regular files only, in name order; links are not followed, so a walk
// stays inside the tree it was given and ends.
void Planner::Walk(const std::string& directory) {
  std::vector<std::string> entries;
  if (const platform::Status status = platform::ListDirectory(directory, entries); !status.ok()) {
    Job job;
    job.path = directory;
    job.plannedError = status.Text();
    jobs.push_back(std::move(job));
    return;
  }
  for (const std::string& name : entries) {
    const std::string path = names::JoinPath(directory, name);
    platform::EntryInfo entry;
    (void)platform::Inspect(path, platform::Links::Keep, entry);  // an entry gone meanwhile is Missing: passed over
    if (entry.kind == platform::EntryKind::Directory) {
      Walk(path);
    } else if (entry.kind == platform::EntryKind::Regular) {
      if (options.operation == Operation::Compress && names::HasArchiveExtension(path)) continue;
      Job job;
      job.path = path;
      job.foundInDirectory = true;
      jobs.push_back(std::move(job));
    }
  }
}

qv_result Planner::ProbeInput(const Job& job, qv_archive_info& info, int& error) const {
  if (job.fromStdin) return qv_probe(job.stdinBytes->data(), job.stdinBytes->size(), &info);
  // A pipe is not opened here: what it holds can be read once only, by its
  // job.
  platform::EntryInfo entry;
  if (platform::Inspect(job.path, platform::Links::Follow, entry).ok() && entry.kind == platform::EntryKind::Other) {
    return QV_OK;
  }
  platform::File file;
  platform::Status status = platform::OpenForReading(job.path, file);
  if (status.ok()) status = platform::Inspect(file, entry);
  if (status.ok() && entry.kind != platform::EntryKind::Regular) return QV_OK;
  std::uint8_t head[64];
  std::size_t n = 0;
  if (status.ok()) status = platform::Read(file, head, sizeof head, n);
  if (!status.ok()) {
    error = status.error();
    return QV_IO;
  }
  return qv_probe_head(head, n, static_cast<std::uint64_t>(entry.size), &info);
}

// The restored file keeps the stored name, checked as QVPack -e checks it
// and without its drive and directory part, in the output directory.
void Planner::PlanRestoredName(Job& job, const qv_archive_info& info) {
  const std::string stored(info.name);
  char restoredName[QV_NAME_ROOM + 1] = {};
  if (qv_name_refused(qv_restored_name(stored.data(), stored.size(), restoredName))) {
    job.plannedError = "unusable stored name \"" + names::ShownStoredName(stored) + "\"";
    return;
  }
  const std::string restored(restoredName);
  const std::string directory =
      options.directory ? *options.directory : (job.fromStdin ? "" : std::string(names::DirectoryPart(job.path)));
  job.target = names::JoinPath(directory, platform::Cp437ToUtf8Name(restored));
  if (restored != stored) {
    job.restoredNameWarning =
        "stored name \"" + names::ShownStoredName(stored) + "\" restored as " + names::ShownStoredName(restored);
  }
}

void Planner::AskPassword(Job& job) {
  const std::string prompt = "Password for " + names::ShownPath(job.path) + ": ";
  std::string typed;
  if (platform::ReadSecretLine(streams.in, streams.err, prompt, typed).ok()) {
    job.password = platform::Utf8ToCp437(typed);
  }
}

void Planner::PlanOutput(Job& job) {
  if (!job.plannedError.empty()) return;
  if (options.password) job.password = platform::Utf8ToCp437(*options.password);
  const Operation op = options.operation;
  if (op == Operation::Compress) {
    if (!job.fromStdin && !job.foundInDirectory && names::HasArchiveExtension(job.path) && !options.toStdout &&
        !options.outputPath) {
      job.plannedError = "already has the .QVP extension; not compressed again";
      return;
    }
    job.storedName = options.storedName ? names::DosStoredName(*options.storedName)
                     : job.fromStdin    ? std::string("STDIN")
                                        : names::DosStoredName(names::BaseName(job.path));
    if (options.outputPath) {
      job.target = *options.outputPath;
    } else if (!options.toStdout && !job.fromStdin) {
      job.target = names::ArchivePathFor(job.path, options.directory.value_or(""));
    }
    return;
  }
  if (op == Operation::List) return;
  if (op == Operation::Upgrade && job.fromStdin) {
    job.plannedError = "-u rewrites files in place, not standard input";
    return;
  }
  const bool mayAsk = !options.password && streams.inIsTerminal && !job.fromStdin;
  const bool needsName = op == Operation::Decompress && !options.toStdout && !options.outputPath;
  if (op == Operation::Decompress && options.outputPath) job.target = *options.outputPath;
  if (!mayAsk && !needsName) return;
  qv_archive_info info{};
  int error = 0;
  const qv_result probed = ProbeInput(job, info, error);
  if (probed != QV_OK) {
    if (!needsName) return;  // the job reports it
    if (probed == QV_NOT_ARCHIVE && job.foundInDirectory) {
      job.skip = true;
    } else if (probed == QV_IO) {
      job.plannedError = platform::ErrorText(error);
    } else {
      job.plannedError = probed == QV_NOT_ARCHIVE ? "not a QV archive" : qv_result_string(probed);
    }
    return;
  }
  if (info.version == 0) {  // a pipe: its stored name is known only once it is read
    if (needsName) job.plannedError = "not a regular file: restore it with -c or -o";
    return;
  }
  if (needsName) PlanRestoredName(job, info);
  if (mayAsk && info.is_protected && job.plannedError.empty()) AskPassword(job);
}

// Two inputs that would write one file: the later one is refused, so the
// result never depends on which job finished first.
void Planner::CatchSharedOutputs() {
  std::map<std::string, std::string> writer;
  for (Job& job : jobs) {
    if (job.target.empty() || !job.plannedError.empty() || job.skip) continue;
    const auto [it, fresh] = writer.emplace(job.target, job.path);
    if (!fresh) {
      job.plannedError = names::ShownPath(job.target) + " is also the output of " + names::ShownPath(it->second) +
                         "; not written twice";
    }
  }
}

int ThreadBudget(const Options& options) {
  if (options.threads > 0) return options.threads;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

bool WritesStdout(const Options& options, const std::vector<Job>& jobs) {
  if (options.operation != Operation::Compress && options.operation != Operation::Decompress) return false;
  return std::any_of(jobs.begin(), jobs.end(), [](const Job& j) { return j.target.empty() && j.plannedError.empty(); });
}

// What the run prints as the jobs come in, in order.
struct Printer {
  const Options& options;
  QvStreams& streams;
  nlohmann::json array = nlohmann::json::array();
  bool headerShown = false;
  std::uint64_t listed = 0;
  std::uint64_t totalOriginal = 0;
  std::uint64_t totalCoded = 0;
  jobs::Severity worst = jobs::Severity::Ok;

  bool Deliver(jobs::Outcome& outcome);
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

bool Printer::Deliver(jobs::Outcome& outcome) {
  if (outcome.stdoutBroken) {
    streams.outBroken = true;
    return false;
  }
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

  if (options.directory) {
    if (const platform::Status status = platform::MakeDirectories(*options.directory); !status.ok()) {
      Write(streams.err, jobs::Message(*options.directory, status.Text()));
      return 1;
    }
  }

  jobs::Environment env;
  env.options = &options;
  env.stdoutFile = &streams.out;
  env.stderrFile = &streams.err;

  Planner planner{options, streams, {}, {}, false};
  for (const std::string& operand : options.files) planner.AddOperand(operand);
  for (Job& job : planner.jobs) planner.PlanOutput(job);
  planner.CatchSharedOutputs();
  const std::vector<Job>& jobs = planner.jobs;

  const int budget = ThreadBudget(options);
  const bool alone = WritesStdout(options, jobs) || jobs.size() == 1;
  // At most 64 files at once: every output being staged stays known to the
  // termination handler, which has room for that many.
  constexpr int kMostFilesAtOnce = 64;
  const int poolThreads = alone ? 1 : std::min(budget, kMostFilesAtOnce);
  env.libraryThreads = alone ? budget : 1;
  env.progressBar = options.progress && options.verbosity > 0 && streams.errIsTerminal && poolThreads == 1;

  std::vector<jobs::Outcome> outcomes(jobs.size());
  Printer printer{options, streams};
  pool::RunInOrder(
      jobs.size(), poolThreads, [&](std::size_t i) { outcomes[i] = jobs::RunJob(jobs[i], env); },
      [&](std::size_t i) {
        const bool goOn = printer.Deliver(outcomes[i]);
        outcomes[i] = jobs::Outcome{};  // printed: its buffers can go
        return goOn;
      });
  printer.Finish();
  if (streams.outBroken) return 1;
  return ExitStatus(printer.worst);
}

}  // namespace qv
