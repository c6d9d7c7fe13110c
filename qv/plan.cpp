// The planner of `qv` (see plan.h).
#include "qv/plan.h"

#include "platform/terminal.h"
#include "qv/messages.h"
#include "qv/names.h"
#include "qv/transfer.h"

namespace qv::plan {
namespace {

using cli::Operation;
using jobs::Input;
using jobs::Probe;
using jobs::Work;

// Standard input may be an archive or a file of up to 2 GiB - 1 bytes; an
// archive of such a file is a little longer.
constexpr std::uint64_t kStdinLimit = std::uint64_t{QV_MAX_ORIGINAL_SIZE} * 2;

// The header of an open regular file (its first QV_PROBE_HEAD_SIZE bytes),
// or of standard input in memory.  A pipe is left to its job: what it holds
// can be read once only.
Probe ProbeInput(Input& in) {
  Probe probe;
  if (in.memory != nullptr) {
    probe.result = qv_probe(in.memory->data(), in.memory->size(), &probe.info);
    probe.probed = true;
    return probe;
  }
  if (in.entry.kind != platform::EntryKind::Regular) return probe;
  probe.probed = true;
  std::uint8_t head[QV_PROBE_HEAD_SIZE];
  std::size_t got = 0;
  if (const platform::Status status = platform::Read(in.file, head, sizeof head, got); !status.ok()) {
    probe.result = QV_IO;
    probe.readError = status.error();
    return probe;
  }
  probe.result = qv_probe_head(head, got, static_cast<std::uint64_t>(in.entry.size), &probe.info);
  return probe;
}

jobs::Refusal Refuse(std::string reason) { return jobs::Refusal{std::move(reason)}; }

// Opens a file (a directory is EISDIR).  A pipe or a device is only looked
// at: its job opens it, since opening a pipe waits for its writer and what
// it holds can be read once only.
platform::Status OpenInput(Input& in) {
  if (platform::Inspect(in.path, platform::Links::Follow, in.entry).ok() &&
      in.entry.kind == platform::EntryKind::Other) {
    return platform::Status::Ok();
  }
  platform::Status status = platform::OpenForReading(in.path, in.file);
  if (status.ok()) status = platform::Inspect(in.file, in.entry);
  return status;
}

}  // namespace

std::vector<Candidate> Planner::Collect() const {
  std::vector<Candidate> candidates;
  for (const std::string& operand : options_.files) {
    if (operand == "-") {
      candidates.push_back({operand, true, false, std::nullopt});
      continue;
    }
    platform::EntryInfo entry;
    if (options_.recursive && platform::Inspect(operand, platform::Links::Follow, entry).ok() &&
        entry.kind == platform::EntryKind::Directory) {
      Walk(operand, candidates);
      continue;
    }
    candidates.push_back({operand, false, false, std::nullopt});  // opening it tells what else it is
  }
  return candidates;
}

// Regular files only, in name order; links are not followed, so a walk
// stays inside the tree it was given and ends.
void Planner::Walk(const std::string& directory, std::vector<Candidate>& out) const {
  std::vector<std::string> entries;
  if (const platform::Status status = platform::ListDirectory(directory, entries); !status.ok()) {
    out.push_back({directory, false, false, status.Text()});
    return;
  }
  for (const std::string& name : entries) {
    const std::string path = names::JoinPath(directory, name);
    platform::EntryInfo entry;
    (void)platform::Inspect(path, platform::Links::Keep, entry);  // an entry gone meanwhile is Missing: passed over
    if (entry.kind == platform::EntryKind::Directory) {
      Walk(path, out);
    } else if (entry.kind == platform::EntryKind::Regular) {
      if (options_.operation == Operation::Compress && names::HasArchiveExtension(path)) continue;
      out.push_back({path, false, true, std::nullopt});
    }
  }
}

jobs::Job Planner::Plan(Candidate candidate) {
  jobs::Job job;
  Input& in = job.input;
  in.path = std::move(candidate.path);
  in.fromStdin = candidate.fromStdin;
  in.foundInDirectory = candidate.foundInDirectory;
  if (candidate.refusal) {
    job.work = Refuse(*candidate.refusal);
    return job;
  }
  if (in.fromStdin) {
    if (stdinTaken_) {
      job.work = Refuse("standard input can be read once only");
      return job;
    }
    stdinTaken_ = true;
    int error = 0;
    if (!transfer::ReadAll(streams_.in, stdinBytes_, kStdinLimit, &error)) {
      job.work = Refuse(error != 0 ? platform::ErrorText(error) : qv_result_string(QV_TOO_LARGE));
      return job;
    }
    in.memory = &stdinBytes_;
    in.entry.kind = platform::EntryKind::Other;
    in.entry.mtime = std::time(nullptr);
  } else if (const platform::Status status = OpenInput(in); !status.ok()) {
    job.work = Refuse(status.Text());
    return job;
  }

  std::optional<std::string> password;
  if (options_.password) password = names::Utf8ToCp437(*options_.password);
  const Operation op = options_.operation;
  if (op == Operation::Compress) {
    job.work = PlanCompress(in);
    return job;
  }
  if (op == Operation::Upgrade && in.fromStdin) {
    job.work = Refuse("-u rewrites files in place, not standard input");
    return job;
  }
  const Probe probe = ProbeInput(in);
  const bool passedOver = in.foundInDirectory && probe.probed && probe.result == QV_NOT_ARCHIVE;
  switch (op) {
    case Operation::List:
      job.work = passedOver ? Work(jobs::Skip{}) : Work(jobs::List{probe});
      break;
    case Operation::Test:
      job.work =
          passedOver ? Work(jobs::Skip{}) : Work(jobs::Test{probe, password ? password : PasswordFor(in, probe)});
      break;
    case Operation::Upgrade:
      job.work =
          passedOver ? Work(jobs::Skip{}) : Work(jobs::Upgrade{probe, password ? password : PasswordFor(in, probe)});
      break;
    case Operation::Decompress:
      job.work = PlanDecompress(in, probe, std::move(password));
      break;
    case Operation::Compress:
      break;
  }
  return job;
}

Work Planner::PlanCompress(const Input& in) {
  if (!in.fromStdin && !in.foundInDirectory && names::HasArchiveExtension(in.path) && !options_.toStdout &&
      !options_.outputPath) {
    return Refuse("already has the .QVP extension; not compressed again");
  }
  jobs::Compress work;
  const std::string typed =
      options_.storedName.value_or(in.fromStdin ? std::string("STDIN") : std::string(names::BaseName(in.path)));
  const names::DosName dos = names::DosStoredName(typed);
  work.storedName = dos.stored;
  work.nameChanged = dos.changed;
  if (options_.password) work.password = names::Utf8ToCp437(*options_.password);
  if (options_.outputPath) {
    work.output.path = *options_.outputPath;
  } else if (!options_.toStdout && !in.fromStdin) {
    work.output.path = names::ArchivePathFor(in.path, options_.directory.value_or(""));
  }
  if (std::optional<std::string> clash = ClaimOutput(in, work.output.path)) return Refuse(*clash);
  return work;
}

// The restored file keeps the stored name, checked as QVPack -e checks it
// and without its drive and directory part, in the output directory.
Work Planner::PlanDecompress(const Input& in, const Probe& probe, std::optional<std::string> password) {
  jobs::Decompress work;
  work.probe = probe;
  if (options_.outputPath) {
    work.output.path = *options_.outputPath;
  } else if (!options_.toStdout) {
    if (!probe.probed) return Refuse("not a regular file: restore it with -c or -o");
    if (probe.result != QV_OK) {
      if (probe.result == QV_NOT_ARCHIVE && in.foundInDirectory) return jobs::Skip{};
      messages::Facts facts;
      facts.damage = probe.info.damage;
      facts.readError = probe.readError;
      return Refuse(messages::Describe(probe.result, facts).reason);
    }
    const std::string stored(probe.info.name);
    char restoredName[QV_NAME_ROOM + 1] = {};
    if (qv_name_refused(qv_restored_name(stored.data(), stored.size(), restoredName))) {
      return Refuse("unusable stored name \"" + names::ShownStoredName(stored) + "\"");
    }
    const std::string restored(restoredName);
    const std::string directory =
        options_.directory ? *options_.directory : (in.fromStdin ? "" : std::string(names::DirectoryPart(in.path)));
    work.output.path = names::JoinPath(directory, names::Cp437ToUtf8(restored, false));
    if (restored != stored) {
      work.restoredNameWarning =
          "stored name \"" + names::ShownStoredName(stored) + "\" restored as " + names::ShownStoredName(restored);
    }
  }
  if (std::optional<std::string> clash = ClaimOutput(in, work.output.path)) return Refuse(*clash);
  work.password = password ? std::move(password) : PasswordFor(in, probe);
  return work;
}

// On a terminal, a protected archive without -p gets its password typed.
std::optional<std::string> Planner::PasswordFor(const Input& in, const Probe& probe) {
  if (!streams_.inIsTerminal || in.fromStdin) return std::nullopt;
  if (!probe.probed || probe.result != QV_OK || !probe.info.is_protected) return std::nullopt;
  const std::string prompt = "Password for " + names::ShownPath(in.path) + ": ";
  std::string typed;
  if (!platform::ReadSecretLine(streams_.in, streams_.err, prompt, typed).ok()) return std::nullopt;
  return names::Utf8ToCp437(typed);
}

// Two inputs that would write one file: the later one is refused, so the
// result never depends on which job finished first.
std::optional<std::string> Planner::ClaimOutput(const Input& in, const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  const auto [it, fresh] = writers_.emplace(*path, in.path);
  if (fresh) return std::nullopt;
  return names::ShownPath(*path) + " is also the output of " + names::ShownPath(it->second) + "; not written twice";
}

}  // namespace qv::plan
