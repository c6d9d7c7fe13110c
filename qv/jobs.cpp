// The five operations of `qv` on one file (see jobs.h).
//
// Every file a job writes is staged beside its target and put in place only
// when it is complete (and, for a restored file, carries its mode and
// time): an error of any kind leaves older files as they were and nothing
// half-written.  Without -f an existing target is never replaced, not even
// one that appears while the job runs (the final step is a no-replace
// rename).  A stored name from an archive is untrusted: it is used only
// after the checks QVPack -e makes, without its drive and directory part,
// so a restored file never leaves the output directory.
#include "qv/jobs.h"

#include <cerrno>
#include <cstring>

#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "qv/names.h"
#include "qv/transfer.h"

namespace qv::jobs {
namespace {

using cli::Operation;
using listing::ArchiveRecord;
using listing::Status;

constexpr std::size_t kHeadSize = 64;  // more than the largest header and its size prefix
constexpr const char* kNotArchive = "not a QV archive";

void Fail(Outcome& o, const std::string& path, const std::string& reason) {
  o.err += Message(path, reason);
  o.severity = Severity::Error;
  o.reason = reason;
}

void Warn(Outcome& o, const std::string& path, const std::string& reason) {
  o.err += Message(path, reason);
  if (o.severity == Severity::Ok) o.severity = Severity::Warning;
}

void Note(Outcome& o, const Environment& env, const std::string& path, const std::string& reason) {
  if (env.options->verbosity > 0) o.err += Message(path, reason);
}

// The bytes a job reads: an open file, or standard input (or a pipe) held
// in memory because its length must be known before coding starts.
struct Source {
  platform::File file;
  std::string owned;
  const std::string* memory = nullptr;
  std::uint64_t size = 0;
  platform::EntryInfo entry;
};

bool OpenSource(const Job& job, Source& src, Outcome& o) {
  if (job.fromStdin) {
    src.memory = job.stdinBytes;
    src.size = src.memory->size();
    src.entry.kind = platform::EntryKind::Other;
    src.entry.attributes = platform::AttrArchive;
    src.entry.mtime = std::time(nullptr);
    return true;
  }
  if (const platform::Status status = platform::OpenForReading(job.path, src.file); !status.ok()) {
    Fail(o, job.path, status.Text());
    return false;
  }
  if (const platform::Status status = platform::Inspect(src.file, src.entry); !status.ok()) {
    Fail(o, job.path, status.Text());
    return false;
  }
  if (src.entry.kind == platform::EntryKind::Regular) {
    src.size = static_cast<std::uint64_t>(src.entry.size);
    return true;
  }
  // A pipe or a device: its length is what it delivers.
  int error = 0;
  if (!transfer::ReadAll(src.file, src.owned, std::uint64_t{QV_MAX_ORIGINAL_SIZE} * 2, &error)) {
    Fail(o, job.path, error != 0 ? platform::ErrorText(error) : qv_result_string(QV_TOO_LARGE));
    return false;
  }
  src.memory = &src.owned;
  src.size = src.owned.size();
  return true;
}

// A transfer that reads `src` from its first byte.
bool StartTransfer(Source& src, transfer::Transfer& t, const std::string& path, Outcome& o) {
  if (src.memory != nullptr) {
    t.memory = reinterpret_cast<const std::uint8_t*>(src.memory->data());
    t.memorySize = src.memory->size();
    return true;
  }
  if (const platform::Status status = platform::Rewind(src.file); !status.ok()) {
    Fail(o, path, status.Text());
    return false;
  }
  t.source = &src.file;
  return true;
}

// The probe of an archive's header: QV_OK with `info`, or why not.
qv_result Probe(Source& src, qv_archive_info& info, int* readError) {
  if (src.memory != nullptr) return qv_probe(src.memory->data(), src.memory->size(), &info);
  std::uint8_t head[kHeadSize];
  std::size_t n = 0;
  platform::Status status = platform::Rewind(src.file);
  if (status.ok()) status = platform::Read(src.file, head, sizeof head, n);
  if (!status.ok()) {
    *readError = status.error();
    return QV_IO;
  }
  return qv_probe_head(head, n, src.size, &info);
}

// The message for a failed library call on `path` writing `target`.
void FailCall(Outcome& o, qv_result result, const transfer::Transfer& t, const qv_stream& s, const Job& job,
              const std::string& target) {
  switch (result) {
    case QV_DAMAGED:
      Fail(o, job.path, std::string("damaged (") + qv_damage_string(s.damage) + ")");
      return;
    case QV_NOT_ARCHIVE:
      Fail(o, job.path, kNotArchive);
      return;
    case QV_PASSWORD:
      Fail(o, job.path, job.password ? "wrong password" : "password required");
      return;
    case QV_IO:
      if (t.writeError != 0) return Fail(o, target.empty() ? "stdout" : target, platform::ErrorText(t.writeError));
      if (t.readError != 0) return Fail(o, job.path, platform::ErrorText(t.readError));
      Fail(o, job.path, "file changed while it was read");
      return;
    default:
      Fail(o, job.path, qv_result_string(result));
      return;
  }
}

bool RefuseExisting(const std::string& target, const Environment& env, Outcome& o) {
  if (env.options->force) return false;
  platform::EntryInfo existing;
  if (platform::Inspect(target, platform::Links::Keep, existing).Is(ENOENT)) return false;
  Fail(o, target, "already exists; not overwritten");
  return true;
}

// Puts a staged file in place; false (with the message) when that failed.
bool CommitStaged(platform::StagedOutput& staged, const std::string& target, const Environment& env, Outcome& o) {
  const platform::Status status =
      staged.Commit(env.options->force ? platform::Existing::Replace : platform::Existing::Keep);
  if (status.ok()) return true;
  Fail(o, target, status.Is(EEXIST) ? "already exists; not overwritten" : status.Text());
  return false;
}

void RemoveInput(const Job& job, const Environment& env, Outcome& o) {
  if (!env.options->removeSource || job.fromStdin) return;
  if (const platform::Status status = platform::RemoveFile(job.path); !status.ok()) Fail(o, job.path, status.Text());
}

void StartProgress(transfer::ProgressBar& bar, transfer::Transfer& t, const Environment& env, const Job& job) {
  if (!env.progressBar) return;
  bar.Start(*env.stderrFile, "qv: " + names::ShownPath(job.path) + ":");
  t.progress = &bar;
}

// ----- compress -------------------------------------------------------------

std::uint16_t AttributeWord(const platform::EntryInfo& entry) {
  // As QVPack reads it for a file; standard input and pipes are archive only.
  return entry.kind == platform::EntryKind::Regular ? entry.attributes : platform::AttrArchive;
}

void Compress(const Job& job, const Environment& env, Outcome& o) {
  Source src;
  if (!OpenSource(job, src, o)) return;
  if (src.size > QV_MAX_ORIGINAL_SIZE) return Fail(o, job.path, "larger than the 2 GiB - 1 bytes an archive holds");
  const std::string password = job.password.value_or("");
  qv_archive_fields fields{};
  fields.name = job.storedName.c_str();
  fields.password = password.c_str();
  fields.attributes = AttributeWord(src.entry);
  fields.dos_datetime = platform::PackDateTime(src.entry.mtime);

  transfer::Transfer t;
  if (!StartTransfer(src, t, job.path, o)) return;
  transfer::ProgressBar bar;
  StartProgress(bar, t, env, job);
  const std::string typedName =
      env.options->storedName.value_or(job.fromStdin ? "STDIN" : std::string(names::BaseName(job.path)));
  if (!names::SameBarCase(job.storedName, typedName)) {
    Note(o, env, job.path, "stored as " + names::ShownStoredName(job.storedName));
  }
  platform::StagedOutput staged;
  if (job.target.empty()) {
    t.sink = env.stdoutFile;
  } else {
    if (RefuseExisting(job.target, env, o)) return;
    const platform::Status status = staged.Begin(job.target, src.file.IsOpen() ? &src.file : nullptr);
    if (!status.ok()) return Fail(o, job.target, status.Is(EEXIST) ? "is the file being read" : status.Text());
    t.sink = &staged.Output();
  }
  qv_stream s = transfer::StreamOver(t, env.libraryThreads);
  const qv_result result = qv_archive_create_stream(env.options->format, &fields, &s, src.size);
  bar.Finish();
  if (result != QV_OK) {
    if (job.target.empty() && t.writeError == EPIPE) {
      o.stdoutBroken = true;
      return;
    }
    return FailCall(o, result, t, s, job, job.target);
  }
  if (!job.target.empty() && !CommitStaged(staged, job.target, env, o)) return;
  if (env.options->verbosity > 1) {
    o.err += names::ShownPath(job.path) + ": " + listing::ShownSaving(src.size, s.bytes_out) + " -> " +
             (job.target.empty() ? std::string("stdout") : names::ShownPath(job.target)) + "\n";
  }
  RemoveInput(job, env, o);
}

// ----- decompress, test, list ---------------------------------------------

// The attributes and time a restored file gets: read-only or not (on top
// of the mode a created file has); 2.06 its own date and time, older
// versions the archive's.
void ApplyRestoredMetadata(platform::StagedOutput& staged, const qv_archive_info& info, const Source& src) {
  std::time_t when = src.entry.mtime;
  if (info.version == QV_V206 && info.mtime != (time_t)-1) when = info.mtime;
  // A file system that keeps no modes or times still gets the file.
  (void)platform::ApplyAttributes(staged.Output(), info.attributes);
  (void)platform::ApplyModificationTime(staged.Output(), when);
}

// Decodes the archive of `job` into `sink` (none: test only).
qv_result Extract(const Job& job, Source& src, platform::File* sink, const Environment& env, qv_archive_info& info,
                  transfer::Transfer& t, qv_stream& s, Outcome& o) {
  if (!StartTransfer(src, t, job.path, o)) return QV_IO;
  t.sink = sink;
  transfer::ProgressBar bar;
  StartProgress(bar, t, env, job);
  s = transfer::StreamOver(t, env.libraryThreads);
  const char* password = job.password ? job.password->c_str() : nullptr;
  const qv_result result = qv_archive_extract_stream(&s, src.size, password, &info);
  bar.Finish();
  return result;
}

// Bytes behind the coded stream: harmless, but worth a warning (the file
// may be two things glued together, or damaged at its end).
void WarnAboutTrailingBytes(const Job& job, const qv_stream& s, std::uint64_t size, const char* what, Outcome& o) {
  if (s.bytes_used >= size) return;
  const std::uint64_t extra = size - s.bytes_used;
  Warn(o, job.path,
       std::to_string(extra) + (extra == 1 ? " byte" : " bytes") + " after the end of the coded stream " + what);
}

ArchiveRecord RecordFor(const Job& job, const Source& src) {
  ArchiveRecord record;
  record.path = job.path;
  record.archiveSize = src.size;
  return record;
}

void Decompress(const Job& job, const Environment& env, Outcome& o) {
  if (!job.restoredNameWarning.empty()) Warn(o, job.path, job.restoredNameWarning);
  Source src;
  if (!OpenSource(job, src, o)) return;
  platform::StagedOutput staged;
  platform::File* sink = env.stdoutFile;
  if (!job.target.empty()) {
    if (RefuseExisting(job.target, env, o)) return;
    const platform::Status status = staged.Begin(job.target, src.file.IsOpen() ? &src.file : nullptr);
    if (!status.ok()) return Fail(o, job.target, status.Is(EEXIST) ? "is the archive itself" : status.Text());
    sink = &staged.Output();
  }
  qv_archive_info info{};
  transfer::Transfer t;
  qv_stream s{};
  const qv_result result = Extract(job, src, sink, env, info, t, s, o);
  if (result != QV_OK) {
    if (job.target.empty() && t.writeError == EPIPE) {
      o.stdoutBroken = true;
      return;
    }
    if (o.severity == Severity::Error) return;  // reported already
    return FailCall(o, result, t, s, job, job.target);
  }
  if (!job.target.empty()) {
    ApplyRestoredMetadata(staged, info, src);
    if (!CommitStaged(staged, job.target, env, o)) return;
  }
  WarnAboutTrailingBytes(job, s, src.size, "ignored", o);
  if (env.options->verbosity > 1) {
    o.err += names::ShownPath(job.path) + ": -> " +
             (job.target.empty() ? std::string("stdout") : names::ShownPath(job.target)) + "\n";
  }
  RemoveInput(job, env, o);
}

void Test(const Job& job, const Environment& env, Outcome& o) {
  Source src;
  if (!OpenSource(job, src, o)) {
    o.record = ArchiveRecord{job.path, Status::Unreadable, o.reason};
    return;
  }
  ArchiveRecord record = RecordFor(job, src);
  transfer::Transfer t;
  qv_stream s{};
  const qv_result result = Extract(job, src, nullptr, env, record.info, t, s, o);
  record.probed = result != QV_NOT_ARCHIVE && !(result == QV_IO && t.readError != 0);
  if (result == QV_OK) {
    WarnAboutTrailingBytes(job, s, src.size, "ignored", o);
    if (env.options->verbosity > 1 && !env.options->json) o.out += names::ShownPath(job.path) + ": OK\n";
  } else if (job.foundInDirectory && result == QV_NOT_ARCHIVE) {
    return;  // -r takes the files that are archives
  } else {
    FailCall(o, result, t, s, job, "");
    record.status = result == QV_DAMAGED       ? Status::Damaged
                    : result == QV_NOT_ARCHIVE ? Status::NotArchive
                    : result == QV_PASSWORD    ? (job.password ? Status::WrongPassword : Status::PasswordRequired)
                                               : Status::Unreadable;
    record.detail = result == QV_DAMAGED                    ? qv_damage_string(s.damage)
                    : (result == QV_IO && t.readError != 0) ? platform::ErrorText(t.readError)
                                                            : qv_result_string(result);
  }
  o.record = record;
}

void List(const Job& job, const Environment&, Outcome& o) {
  Source src;
  if (!OpenSource(job, src, o)) {
    o.record = ArchiveRecord{job.path, Status::Unreadable, o.reason};
    return;
  }
  ArchiveRecord record = RecordFor(job, src);
  int readError = 0;
  const qv_result result = Probe(src, record.info, &readError);
  if (result == QV_OK) {
    record.probed = true;
  } else if (job.foundInDirectory && result == QV_NOT_ARCHIVE) {
    return;
  } else {
    const std::string reason = readError != 0             ? platform::ErrorText(readError)
                               : result == QV_NOT_ARCHIVE ? kNotArchive
                                                          : qv_result_string(result);
    Fail(o, job.path, reason);
    record.status = result == QV_NOT_ARCHIVE ? Status::NotArchive
                    : result == QV_DAMAGED   ? Status::Damaged
                                             : Status::Unreadable;
    record.detail = result == QV_DAMAGED ? qv_damage_string(record.info.damage) : reason;
  }
  o.record = record;
}

// ----- upgrade ---------------------------------------------------------------

// The header of `version` for the stored file `info` describes; empty when
// its stored name cannot go into a new header.
std::string NewHeader(int version, const qv_archive_info& info, const std::string& password, std::time_t mtime) {
  qv_archive_fields fields{};
  fields.name = info.name;
  fields.password = version == QV_V206 ? password.c_str() : nullptr;
  fields.attributes = QV_ATTR_ARCHIVE;
  fields.dos_datetime = qv_dos_datetime_from_time(mtime);
  std::string header(QV_PROBE_HEAD_SIZE, '\0');
  std::size_t size = 0;
  const auto original = static_cast<std::uint64_t>(info.original_size < 0 ? 0 : info.original_size);
  if (qv_archive_header(version, &fields, original, header.data(), header.size(), &size) != QV_OK) return {};
  header.resize(size);
  return header;
}

// Writes the new header and then the old coded stream, byte for byte.
int WriteUpgraded(Source& src, const std::string& header, const qv_archive_info& info, std::uint64_t streamLength,
                  platform::File& out, int* readError) {
  if (const platform::Status status = platform::WriteAll(out, header.data(), header.size()); !status.ok()) {
    return status.error();
  }
  if (const platform::Status status = platform::Rewind(src.file); !status.ok()) return status.error();
  std::uint64_t skip = info.header_size;
  std::uint64_t left = streamLength;
  char block[65536];
  while (skip + left > 0) {
    std::size_t n = 0;
    if (const platform::Status status = platform::Read(src.file, block, sizeof block, n); !status.ok()) {
      *readError = status.error();
      return -1;
    }
    if (n == 0) return -1;  // shorter than when it was verified
    auto count = static_cast<std::uint64_t>(n);
    const std::uint64_t skipped = count < skip ? count : skip;
    skip -= skipped;
    count -= skipped;
    const std::uint64_t taken = count < left ? count : left;
    if (const platform::Status status = platform::WriteAll(out, block + skipped, taken); !status.ok()) {
      return status.error();
    }
    left -= taken;
  }
  return 0;
}

void Upgrade(const Job& job, const Environment& env, Outcome& o) {
  Source src;
  if (!OpenSource(job, src, o)) return;
  qv_archive_info info{};
  int readError = 0;
  const qv_result probed = Probe(src, info, &readError);
  if (probed == QV_NOT_ARCHIVE && job.foundInDirectory) return;
  if (probed == QV_OK && info.version == env.options->format) {
    if (env.options->verbosity > 1)
      o.err += names::ShownPath(job.path) + ": already " + listing::VersionName(info.version) + "\n";
    return;
  }
  transfer::Transfer t;
  qv_stream s{};
  const qv_result verified = Extract(job, src, nullptr, env, info, t, s, o);
  if (verified != QV_OK) return FailCall(o, verified, t, s, job, job.target);
  // The coded stream moves unchanged; bytes after it are not carried over.
  const std::uint64_t streamLength = s.bytes_used - info.header_size;
  WarnAboutTrailingBytes(job, s, src.size, "dropped", o);

  const std::string newPassword = info.is_protected ? "" : job.password.value_or("");
  const std::string header = NewHeader(env.options->format, info, newPassword, src.entry.mtime);
  if (header.empty()) return Fail(o, job.path, "unusable stored name \"" + names::ShownStoredName(info.name) + "\"");
  platform::StagedOutput staged;
  if (const platform::Status status = staged.Begin(job.path); !status.ok()) return Fail(o, job.path, status.Text());
  readError = 0;
  const int error = WriteUpgraded(src, header, info, streamLength, staged.Output(), &readError);
  if (error != 0) {
    if (error > 0) return Fail(o, job.path, platform::ErrorText(error));
    return Fail(o, job.path, readError != 0 ? platform::ErrorText(readError) : "file changed while it was read");
  }
  // As the old archive had them; a file system that keeps none still gets the archive.
  (void)platform::ApplyPermissions(staged.Output(), src.entry.permissions);
  (void)platform::ApplyModificationTime(staged.Output(), src.entry.mtime);
  if (const platform::Status status = staged.Commit(platform::Existing::Replace); !status.ok()) {
    return Fail(o, job.path, status.Text());
  }
  if (env.options->verbosity > 1) {
    o.err += names::ShownPath(job.path) + ": " + listing::VersionName(info.version) + " -> " +
             listing::VersionName(env.options->format) + "\n";
  }
}

}  // namespace

std::string Message(const std::string& path, const std::string& reason) {
  return "qv: " + names::ShownPath(path) + ": " + reason + "\n";
}

Outcome RunJob(const Job& job, const Environment& env) {
  Outcome o;
  if (job.skip) return o;
  if (!job.plannedError.empty()) {
    Fail(o, job.path, job.plannedError);
    if (env.options->operation == Operation::List || env.options->operation == Operation::Test) {
      o.record = ArchiveRecord{job.path, Status::Unreadable, job.plannedError};
    }
    return o;
  }
  switch (env.options->operation) {
    case Operation::Compress:
      Compress(job, env, o);
      break;
    case Operation::Decompress:
      Decompress(job, env, o);
      break;
    case Operation::List:
      List(job, env, o);
      break;
    case Operation::Test:
      Test(job, env, o);
      break;
    case Operation::Upgrade:
      Upgrade(job, env, o);
      break;
  }
  return o;
}

}  // namespace qv::jobs
