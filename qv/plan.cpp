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
    probe.head = in.memory->substr(0, QV_PROBE_HEAD_SIZE);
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
  probe.head.assign(reinterpret_cast<const char*>(head), got);
  return probe;
}

constexpr const char* kSha256NeedsStdout =
    "--sha256 prints on standard output, which carries the data here (name a file with -o)";

jobs::Refusal Refuse(std::string reason, listing::Status status = listing::Status::Refused) {
  return jobs::Refusal{std::move(reason), status, {}};
}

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

// What a walk says of an entry that is neither a regular file nor a
// directory.  A link is never followed, so a walk stays inside the tree it
// was given and ends; a pipe or a device is never opened, since opening a
// pipe waits for its writer.
std::optional<std::string> WhyUnwalked(platform::EntryKind kind) {
  switch (kind) {
    case platform::EntryKind::Symlink:
      return "is a symbolic link; not followed";
    case platform::EntryKind::Other:
      return "not a regular file or a directory; passed over";
    case platform::EntryKind::Regular:
    case platform::EntryKind::Directory:
    case platform::EntryKind::Missing:  // gone meanwhile
      break;
  }
  return std::nullopt;
}

}  // namespace

std::vector<Candidate> Planner::Collect() const {
  std::vector<Candidate> candidates;
  for (const std::string& operand : options_.files) {
    if (operand == "-") {
      candidates.push_back({operand, true, false, std::nullopt, {}, {}});
      continue;
    }
    platform::EntryInfo entry;
    if (options_.recursive && platform::Inspect(operand, platform::Links::Follow, entry).ok() &&
        entry.kind == platform::EntryKind::Directory) {
      Walk(operand, operand, candidates);
      continue;
    }
    candidates.push_back({operand, false, false, std::nullopt, {}, {}});  // opening it tells what else it is
  }
  return candidates;
}

// Regular files in name order, a warning for each entry that is neither a
// file nor a directory (WhyUnwalked), and an error for each that cannot be
// looked at.
void Planner::Walk(const std::string& root, const std::string& directory, std::vector<Candidate>& out) const {
  std::vector<std::string> entries;
  if (const platform::Status status = platform::ListDirectory(directory, entries); !status.ok()) {
    out.push_back({directory, false, false, status.Text(), {}, {}});
    return;
  }
  // The folder below the operand, as the tree under -C keeps it.
  const std::string below = directory.size() > root.size() ? directory.substr(root.size() + 1) + "/" : "";
  for (const std::string& name : entries) {
    const std::string path = names::JoinPath(directory, name);
    platform::EntryInfo entry;
    // An entry gone meanwhile is passed over; one that cannot be looked at
    // is reported, as a file that cannot be read is, never passed over.
    if (const platform::Status inspected = platform::Inspect(path, platform::Links::Keep, entry);
        !inspected.ok() && !inspected.Is(ENOENT)) {
      out.push_back({path, false, true, inspected.Text(), below, {}});
      continue;
    }
    if (entry.kind == platform::EntryKind::Directory) {
      Walk(root, path, out);
    } else if (entry.kind == platform::EntryKind::Regular) {
      if (options_.operation == Operation::Compress && names::HasArchiveExtension(path)) continue;
      out.push_back({path, false, true, std::nullopt, below, {}});
    } else if (std::optional<std::string> why = WhyUnwalked(entry.kind)) {
      out.push_back({path, false, true, std::nullopt, below, std::move(why)});
    }
  }
}

jobs::Job Planner::Plan(Candidate candidate) {
  jobs::Job job;
  Input& in = job.input;
  in.path = std::move(candidate.path);
  in.fromStdin = candidate.fromStdin;
  in.foundInDirectory = candidate.foundInDirectory;
  in.below = std::move(candidate.below);
  if (candidate.refusal) {
    job.work = Refuse(*candidate.refusal, listing::Status::Unreadable);
    return job;
  }
  if (candidate.unwalked) {
    job.work = jobs::Unwalked{std::move(*candidate.unwalked)};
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
      job.work =
          Refuse(error != 0 ? platform::ErrorText(error) : qv_result_string(QV_TOO_LARGE), listing::Status::Unreadable);
      return job;
    }
    in.memory = &stdinBytes_;
    in.entry.kind = platform::EntryKind::Other;
    in.entry.mtime = std::time(nullptr);
  } else if (const platform::Status status = OpenInput(in); !status.ok()) {
    job.work = Refuse(status.Text(), listing::Status::Unreadable);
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
  if (passedOver) {
    job.work = jobs::PassOver{};
    return job;
  }
  switch (op) {
    case Operation::List:
      job.work = jobs::List{probe};
      break;
    case Operation::Test: {
      jobs::Test test{probe, {}};
      if (options_.sha256 && probe.result == QV_OK) {
        std::string warning, refusal;
        test.restoredPath = RestoredPath(in, probe, &warning, &refusal).value_or(in.path);
      }
      job.work = std::move(test);
      break;
    }
    case Operation::Upgrade: {
      // Only 2.06 holds a password: any other version drops it.
      const bool drops = probe.result == QV_OK && probe.info.is_protected && options_.format != QV_V206;
      job.work = jobs::Upgrade{probe, password ? password : (drops ? PasswordFor(in, probe) : std::nullopt), drops};
      break;
    }
    case Operation::Decompress:
      job.work = PlanDecompress(in, probe, std::move(password));
      break;
    case Operation::Compress:
      break;
  }
  return job;
}

// The folder an output goes to: -C DIR with the input's folder below its
// operand (the tree of a walk is kept), else the input's own folder.
std::string Planner::OutputFolder(const Input& in) const {
  if (options_.directory) return names::JoinPath(*options_.directory, in.below);
  return in.fromStdin ? std::string() : std::string(names::DirectoryPart(in.path));
}

// Without -f an output that exists already, and was not written by this run
// (whose clashes its delivery decides), is refused before any work.
std::optional<jobs::Refusal> Planner::RefuseExisting(const std::optional<std::string>& path) const {
  if (!path || options_.force || written_.count(*path) != 0) return std::nullopt;
  platform::EntryInfo existing;
  if (platform::Inspect(*path, platform::Links::Keep, existing).Is(ENOENT)) return std::nullopt;
  return jobs::Refusal{"already exists; not overwritten", listing::Status::Refused, *path};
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
    const std::string folder = OutputFolder(in);
    if (options_.dosName) {
      // STORED.QVP: the stored name's base, a name legacy readers can be given.
      const std::string base = work.storedName.substr(0, work.storedName.find('.'));
      work.output.path = names::JoinPath(folder, names::Cp437ToUtf8(base, false) + ".QVP");
    } else {
      work.output.path = names::ArchivePathFor(names::JoinPath(folder, names::BaseName(in.path)), "");
    }
  }
  if (!work.output.path && options_.sha256) return Refuse(kSha256NeedsStdout);
  if (std::optional<jobs::Refusal> refusal = RefuseExisting(work.output.path)) return *refusal;
  return work;
}

// Where -d restores an archive: the stored name, checked as QVPack -e
// checks it and without its drive and directory part, in the output
// folder.  None, with the reason, for a name that cannot be used.
std::optional<std::string> Planner::RestoredPath(const Input& in, const Probe& probe, std::string* warning,
                                                 std::string* refusal) const {
  const std::string stored = names::StoredNameOf(probe.info);
  char restoredName[QV_NAME_ROOM + 1] = {};
  if (qv_name_refused(qv_restored_name(stored.data(), stored.size(), restoredName))) {
    *refusal = "unusable stored name \"" + names::ShownStoredName(stored) + "\"";
    return std::nullopt;
  }
  const std::string restored(restoredName);
  if (restored != stored) {
    *warning = "stored name \"" + names::ShownStoredName(stored) + "\" restored as " + names::ShownStoredName(restored);
  }
  return names::JoinPath(OutputFolder(in), names::Cp437ToUtf8(restored, false));
}

Work Planner::PlanDecompress(const Input& in, const Probe& probe, std::optional<std::string> password) {
  jobs::Decompress work;
  work.probe = probe;
  if (options_.outputPath) {
    work.output.path = *options_.outputPath;
  } else if (!options_.toStdout && !in.fromStdin) {  // standard input goes to standard output, as gzip's does
    if (!probe.probed) return Refuse("not a regular file: restore it with -c or -o");
    if (probe.result != QV_OK) {
      messages::Facts facts;
      facts.damage = probe.info.damage;
      facts.readError = probe.readError;
      const messages::Failure failure = messages::Describe(probe.result, facts);
      return Refuse(failure.reason, failure.status);
    }
    std::string refusal;
    work.output.path = RestoredPath(in, probe, &work.restoredNameWarning, &refusal);
    if (!work.output.path) return Refuse(refusal);
  }
  if (!work.output.path && options_.sha256) return Refuse(kSha256NeedsStdout);
  if (std::optional<jobs::Refusal> refusal = RefuseExisting(work.output.path)) return *refusal;
  work.password = password ? std::move(password) : PasswordFor(in, probe);
  return work;
}

// Whether `password` opens the protected archive whose head was probed:
// the library checks the password before it decodes a byte, so the head
// alone tells (anything but QV_PASSWORD means it was taken).
static bool Opens(const Probe& probe, const std::string& password) {
  std::size_t size = 0;
  return qv_archive_extract(probe.head.data(), probe.head.size(), password.c_str(), nullptr, 0, &size, nullptr) !=
         QV_PASSWORD;
}

// On a terminal, a protected archive without -p gets its password typed;
// the one typed last is tried first, so a drawer under one password asks
// once.
std::optional<std::string> Planner::PasswordFor(const Input& in, const Probe& probe) {
  if (!streams_.inIsTerminal || in.fromStdin) return std::nullopt;
  if (!probe.probed || probe.result != QV_OK || !probe.info.is_protected) return std::nullopt;
  if (lastTyped_ && Opens(probe, *lastTyped_)) return lastTyped_;
  const std::string prompt = "Password for " + names::ShownPath(in.path) + ": ";
  std::string typed;
  if (!platform::ReadSecretLine(streams_.in, streams_.err, prompt, typed).ok()) return std::nullopt;
  lastTyped_ = names::Utf8ToCp437(typed);
  return lastTyped_;
}

}  // namespace qv::plan
