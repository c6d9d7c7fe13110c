// The five operations of `qv` on one planned file (see jobs.h).
//
// Every file a job writes is staged beside its target and put in place only
// when it is complete (and, for a restored file, carries its attributes and
// time): an error of any kind leaves older files as they were and nothing
// half-written.  Without -f an existing target is never replaced, not even
// one that appears while the job runs (the final step is a no-replace
// commit).  A job reads the input the planner opened, from its first byte,
// so the archive it decodes is the one that was probed.
#include "qv/jobs.h"

#include <cerrno>
#include <cstring>

#include "qv/messages.h"
#include "qv/names.h"
#include "qv/transfer.h"

namespace qv::jobs {
namespace {

using listing::ArchiveRecord;
using listing::Status;

// Standard input, a pipe or a device is held in memory up to this: a file of
// up to 2 GiB - 1 bytes, or its archive, which is a little longer.
constexpr std::uint64_t kMemoryLimit = std::uint64_t{QV_MAX_ORIGINAL_SIZE} * 2;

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

std::string Shown(const Output& output) { return output.path ? names::ShownPath(*output.path) : "stdout"; }

// The bytes of the input: an open regular file as it is, anything else (a
// pipe, a device) read into `held` once, since its length must be known
// before coding starts.  The size of what is read.
struct Source {
  std::string held;
  std::uint64_t size = 0;
};

bool Load(Input& in, Source& src, Outcome& o) {
  if (in.memory != nullptr) {
    src.size = in.memory->size();
    return true;
  }
  if (in.entry.kind == platform::EntryKind::Regular) {
    src.size = static_cast<std::uint64_t>(in.entry.size);
    return true;
  }
  // A pipe or a device, opened only now (see plan.h): its length is what it delivers.
  platform::Status opened = in.file.IsOpen() ? platform::Status::Ok() : platform::OpenForReading(in.path, in.file);
  if (opened.ok()) opened = platform::Inspect(in.file, in.entry);
  if (!opened.ok()) {
    Fail(o, in.path, opened.Text());
    return false;
  }
  int error = 0;
  if (!transfer::ReadAll(in.file, src.held, kMemoryLimit, &error)) {
    Fail(o, in.path, error != 0 ? platform::ErrorText(error) : qv_result_string(QV_TOO_LARGE));
    return false;
  }
  in.memory = &src.held;
  src.size = src.held.size();
  return true;
}

// The probe of a pipe's archive, from the bytes its job read.
void ProbeHeld(const Input& in, Probe& probe) {
  if (probe.probed || in.memory == nullptr) return;
  probe.result = qv_probe(in.memory->data(), in.memory->size(), &probe.info);
  probe.probed = true;
}

// One pass of the library over the input: the transfer it read and wrote
// through, the stream's counts and the archive's fields.
struct Pass {
  transfer::Transfer transfer;
  qv_stream stream{};
  qv_archive_info info{};
  qv_result result = QV_OK;
  transfer::ProgressBar bar;
};

// What a pass needs besides its input: where the bytes go (none: test
// only), the password to give (none: the archive is only read, which
// needs none), and the hash of the stored file, if one is wanted.
struct PassPlan {
  platform::File* sink = nullptr;
  const std::optional<std::string>* password = nullptr;
  fixity::Sha256* hash = nullptr;
};

// The stored file's digest, taken only when a JSON record or a --sha256
// line will carry it: hashing costs about as much as decoding itself.
class Fixity {
 public:
  explicit Fixity(const Environment& env) : wanted_(env.options->json || env.options->sha256) {}
  fixity::Sha256* Hash() { return wanted_ ? &hash_ : nullptr; }
  std::optional<std::string> Digest() { return wanted_ ? std::optional(hash_.HexDigest()) : std::nullopt; }

 private:
  bool wanted_;
  fixity::Sha256 hash_;
};

// A transfer that reads the input from its first byte.
bool StartTransfer(Input& in, Pass& pass, Outcome& o) {
  if (in.memory != nullptr) {
    pass.transfer.memory = reinterpret_cast<const std::uint8_t*>(in.memory->data());
    pass.transfer.memorySize = in.memory->size();
    return true;
  }
  if (const platform::Status status = platform::Rewind(in.file); !status.ok()) {
    Fail(o, in.path, status.Text());
    return false;
  }
  pass.transfer.source = &in.file;
  return true;
}

void StartProgress(Pass& pass, const Environment& env, const Input& in) {
  if (!env.progressBar) return;
  pass.bar.Start(*env.stderrFile, "qv: " + names::ShownPath(in.path) + ":");
  pass.transfer.progress = &pass.bar;
}

// Decodes the input's archive into plan.sink; false when the input could
// not even be read from its start (reported).
bool Extract(Input& in, const Source& src, const PassPlan& plan, const Environment& env, Pass& pass, Outcome& o) {
  if (!StartTransfer(in, pass, o)) return false;
  pass.transfer.sink = plan.sink;
  pass.transfer.writtenHash = plan.hash;
  StartProgress(pass, env, in);
  pass.stream = transfer::StreamOver(pass.transfer, env.libraryThreads);
  if (plan.password == nullptr) {
    pass.result = qv_archive_verify_stream(&pass.stream, src.size, &pass.info);
  } else {
    const std::optional<std::string>& password = *plan.password;
    pass.result = qv_archive_extract_stream(&pass.stream, src.size, password ? password->c_str() : nullptr, &pass.info);
  }
  pass.result = transfer::FinishWrites(pass.transfer, pass.result);
  pass.bar.Finish();
  return true;
}

messages::Failure Describe(const Pass& pass, const std::optional<std::string>* password) {
  messages::Facts facts;
  facts.damage = pass.stream.damage;
  facts.passwordGiven = password != nullptr && password->has_value();
  facts.readError = pass.transfer.readError;
  facts.writeError = pass.transfer.writeError;
  return messages::Describe(pass.result, facts);
}

// Reports a failed pass; false when it was only the reader of standard
// output going away, which ends the run quietly instead.
void ReportPass(Outcome& o, const Pass& pass, const std::optional<std::string>* password, const std::string& path,
                const Output& output) {
  if (!output.path && pass.transfer.sink != nullptr && pass.transfer.writeError == EPIPE) {
    o.stdoutBroken = true;
    return;
  }
  const messages::Failure failure = Describe(pass, password);
  if (failure.onOutput) return Fail(o, output.path ? *output.path : "stdout", failure.reason);
  Fail(o, path, failure.reason);
}

// Bytes behind the coded stream: harmless, but worth a warning (the file
// may be two things glued together, or damaged at its end).
void WarnAboutTrailingBytes(const Input& in, const Pass& pass, std::uint64_t size, const char* what, Outcome& o) {
  if (pass.stream.bytes_used >= size) return;
  const std::uint64_t extra = size - pass.stream.bytes_used;
  Warn(o, in.path,
       std::to_string(extra) + (extra == 1 ? " byte" : " bytes") + " after the end of the coded stream " + what);
}

// Starts the staged file of `output` (none for standard output); `same` is
// what it is called when the target is the input itself.  Under -C the
// folders are made when the file is put in place, so a failed job leaves
// none.
bool BeginOutput(platform::StagedOutput& staged, const Output& output, Input& in, const char* same,
                 const Environment& env, Outcome& o) {
  if (!output.path) return true;
  const platform::Folders folders =
      env.options->directory ? platform::Folders::MadeOnCommit : platform::Folders::MustExist;
  const platform::Status status = staged.Begin(*output.path, in.file.IsOpen() ? &in.file : nullptr, folders);
  if (status.ok()) return true;
  Fail(o, *output.path, status.Is(EEXIST) ? same : status.Text());
  return false;
}

platform::File* SinkOf(platform::StagedOutput& staged, const Output& output, const Environment& env) {
  return output.path ? &staged.Output() : env.stdoutFile;
}

// Flushes a written file and leaves it for its delivery to put in place;
// false (with the message) when the flush failed.
bool Hold(std::unique_ptr<platform::StagedOutput>& staged, const Output& output, Outcome& o) {
  if (const platform::Status status = staged->Finish(); !status.ok()) {
    Fail(o, *output.path, status.Text());
    return false;
  }
  o.pending = Pending{std::move(staged), *output.path, {}, {}, false};
  return true;
}

// The record of a job that failed (the reason reported): `record` as far
// as it got, with the status and the reason.
void Finished(Outcome& o, ArchiveRecord record, Status status) {
  record.status = status;
  record.detail = o.reason;
  o.record = std::move(record);
}

// A record of a file that is known by its path alone.
ArchiveRecord RecordOf(const std::string& path, Status status, const std::string& detail) {
  ArchiveRecord record;
  record.path = path;
  record.status = status;
  record.detail = detail;
  return record;
}

// The record of an input that could not be read (the reason reported).
void Unreadable(const Input& in, Outcome& o) { o.record = RecordOf(in.path, Status::Unreadable, o.reason); }

void RemoveInput(const Input& in, const Environment& env, Outcome& o) {
  if (!env.options->removeSource || in.fromStdin) return;
  if (const platform::Status status = platform::RemoveFile(in.path); !status.ok()) Fail(o, in.path, status.Text());
}

// ----- compress -------------------------------------------------------------

// What the original programs would refuse of an archive just written:
// QVPack -e takes no stored file of 0 or 1 byte (its header check), and
// QVPack -c keeps no archive larger than its file.
void LegacyCheck(const Input& in, std::uint64_t original, std::uint64_t archive, int version, Outcome& o) {
  if (original < 2) {
    Warn(o, in.path,
         "warning: QVPack -e refuses an archive of a file of " + std::to_string(original) +
             (original == 1 ? " byte" : " bytes") + " (corrupt header)");
  } else if (version == QV_V206 && archive > original) {
    Warn(o, in.path,
         "warning: the archive (" + std::to_string(archive) + " bytes) is larger than the file (" +
             std::to_string(original) + " bytes); QVPack -c does not keep such an archive");
  }
}

// The fields of an archive as written, for its record.
qv_archive_info WrittenInfo(int version, const qv_archive_fields& fields, std::uint64_t original,
                            std::uint64_t archive) {
  qv_archive_info info{};
  info.version = version;
  info.confidence = QV_SURE;
  std::snprintf(info.name, sizeof info.name, "%s", fields.name);
  info.name_size = static_cast<std::uint8_t>(std::strlen(info.name));
  info.is_protected = version == QV_V206 && fields.password != nullptr && fields.password[0] != '\0';
  info.original_size = static_cast<std::int32_t>(original);
  info.header_size = qv_header_size(version);
  info.coded_size = archive - info.header_size;
  info.mtime = static_cast<time_t>(-1);
  if (version == QV_V206) {
    info.attributes = fields.attributes;
    info.dos_datetime = fields.dos_datetime;
    info.mtime = qv_dos_datetime_to_time(fields.dos_datetime);
  }
  return info;
}

std::string HashLine(const std::string& digest, const std::string& path) { return digest + "  " + path + "\n"; }

void RunCompress(Input& in, const Compress& work, const Environment& env, Outcome& o) {
  ArchiveRecord record;
  record.path = in.path;
  Source src;
  if (!Load(in, src, o)) return Unreadable(in, o);
  if (src.size > QV_MAX_ORIGINAL_SIZE) {
    Fail(o, in.path, "larger than the 2 GiB - 1 bytes an archive holds");
    return Unreadable(in, o);
  }
  qv_archive_fields fields{};
  fields.name = work.storedName.c_str();
  fields.password = work.password.c_str();
  // As QVPack reads them for a file; standard input and pipes are archive only.
  fields.attributes = in.entry.kind == platform::EntryKind::Regular ? in.entry.attributes : platform::AttrArchive;
  fields.dos_datetime = qv_dos_datetime_from_time(in.entry.mtime);

  Pass pass;
  if (!StartTransfer(in, pass, o)) return Unreadable(in, o);
  StartProgress(pass, env, in);
  if (work.nameChanged) Note(o, env, in.path, "stored as " + names::ShownStoredName(work.storedName));
  auto staged = std::make_unique<platform::StagedOutput>();
  if (!BeginOutput(*staged, work.output, in, "is the file being read", env, o)) {
    return Finished(o, record, Status::Refused);
  }
  Fixity fixity(env);
  pass.transfer.readHash = fixity.Hash();
  pass.transfer.sink = SinkOf(*staged, work.output, env);
  pass.stream = transfer::StreamOver(pass.transfer, env.libraryThreads);
  const int version = env.options->format;
  pass.result =
      transfer::FinishWrites(pass.transfer, qv_archive_create_stream(version, &fields, &pass.stream, src.size));
  pass.bar.Finish();
  if (pass.result != QV_OK) {
    ReportPass(o, pass, nullptr, in.path, work.output);
    return Finished(o, record, pass.transfer.writeError != 0 ? Status::Unwritable : Status::Unreadable);
  }
  record.probed = true;
  record.info = WrittenInfo(version, fields, src.size, pass.stream.bytes_out);
  record.archiveSize = pass.stream.bytes_out;
  record.sha256 = fixity.Digest();
  record.output = work.output.path;
  LegacyCheck(in, src.size, pass.stream.bytes_out, version, o);
  std::string out = env.options->sha256 ? HashLine(*record.sha256, names::ShownPath(in.path)) : "";
  std::string err;
  if (env.options->verbosity > 1) {
    err = names::ShownPath(in.path) + ": " + listing::ShownSaving(src.size, record.info.coded_size) + " -> " +
          Shown(work.output) + "\n";
  }
  o.record = record;
  if (!work.output.path) {
    o.out += out;
    o.err += err;
    return RemoveInput(in, env, o);
  }
  if (!Hold(staged, work.output, o)) return Finished(o, record, Status::Unwritable);
  o.pending->out = out;
  o.pending->err = err;
  o.pending->removeInput = env.options->removeSource;
}

// ----- decompress, test, list ---------------------------------------------

// The attributes and time a restored file gets: read-only or not (on top
// of the mode a created file has); 2.06 its own date and time, older
// versions the archive's.
void ApplyRestoredMetadata(platform::StagedOutput& staged, const qv_archive_info& info, const Input& in) {
  std::time_t when = in.entry.mtime;
  if (info.version == QV_V206 && info.mtime != (time_t)-1) when = info.mtime;
  // A file system that keeps no modes or times still gets the file.
  (void)platform::ApplyAttributes(staged.Output(), info.attributes);
  (void)platform::ApplyModificationTime(staged.Output(), when);
}

// -r passing over a file that is no archive: in the JSON, and named with -v.
void RunPassOver(const Input& in, const Environment& env, Outcome& o) {
  const char* reason = "not a QV archive";
  if (env.options->verbosity > 1) o.err += Message(in.path, std::string(reason) + "; passed over");
  o.record = RecordOf(in.path, Status::NotArchive, reason);
}

ArchiveRecord RecordFor(const Input& in, const Source& src) {
  ArchiveRecord record;
  record.path = in.path;
  record.archiveSize = src.size;
  return record;
}

// The record's status and detail for a failed pass, as its message says.
void Failed(ArchiveRecord& record, const Pass& pass, const std::optional<std::string>* password, const Outcome& o) {
  const messages::Failure failure = Describe(pass, password);
  record.status = failure.status;
  record.detail = failure.status == Status::Damaged ? failure.detail : o.reason;
}

void RunDecompress(Input& in, const Decompress& work, const Environment& env, Outcome& o) {
  if (!work.restoredNameWarning.empty()) Warn(o, in.path, work.restoredNameWarning);
  Source src;
  if (!Load(in, src, o)) return Unreadable(in, o);
  ArchiveRecord record = RecordFor(in, src);
  auto staged = std::make_unique<platform::StagedOutput>();
  if (!BeginOutput(*staged, work.output, in, "is the archive itself", env, o)) {
    return Finished(o, record, Status::Refused);
  }
  Pass pass;
  Fixity fixity(env);
  if (!Extract(in, src, {SinkOf(*staged, work.output, env), &work.password, fixity.Hash()}, env, pass, o)) {
    return Unreadable(in, o);
  }
  record.info = pass.info;
  record.probed = pass.result != QV_NOT_ARCHIVE && !(pass.result == QV_IO && pass.transfer.readError != 0);
  // --salvage keeps what decoded before the damage was found, as the
  // restored file: for an archive cut short that is exactly its start.
  const bool salvaged =
      pass.result == QV_DAMAGED && env.options->salvage && work.output.path && pass.stream.bytes_out > 0;
  if (pass.result != QV_OK && !salvaged) {
    ReportPass(o, pass, &work.password, in.path, work.output);
    Failed(record, pass, &work.password, o);
    o.record = record;
    return;
  }
  std::string err;
  if (salvaged) {
    const messages::Failure failure = Describe(pass, &work.password);
    o.severity = Severity::Error;
    o.reason = failure.reason;
    record.status = Status::Damaged;
    record.detail = failure.detail;
    err = Message(in.path, failure.reason + ": kept the first " + std::to_string(pass.stream.bytes_out) + " of " +
                               std::to_string(pass.info.original_size) + " bytes");
  } else {
    record.sha256 = fixity.Digest();
    WarnAboutTrailingBytes(in, pass, src.size, "ignored", o);
    if (env.options->verbosity > 1) err = names::ShownPath(in.path) + ": -> " + Shown(work.output) + "\n";
  }
  record.output = work.output.path;
  const std::string out =
      env.options->sha256 && record.sha256 ? HashLine(*record.sha256, Shown(work.output)) : std::string();
  o.record = record;
  if (!work.output.path) {
    o.out += out;
    o.err += err;
    return RemoveInput(in, env, o);
  }
  ApplyRestoredMetadata(*staged, pass.info, in);
  if (!Hold(staged, work.output, o)) return Finished(o, record, Status::Unwritable);
  o.pending->out = out;
  o.pending->err = err;
  o.pending->removeInput = !salvaged && env.options->removeSource;
}

// Reads the whole archive, writing nothing; no password is needed for that.
void RunTest(Input& in, const Test& work, const Environment& env, Outcome& o) {
  Source src;
  if (!Load(in, src, o)) return Unreadable(in, o);
  ArchiveRecord record = RecordFor(in, src);
  Pass pass;
  Fixity fixity(env);
  if (!Extract(in, src, {nullptr, nullptr, fixity.Hash()}, env, pass, o)) return Unreadable(in, o);
  record.info = pass.info;
  record.probed = pass.result != QV_NOT_ARCHIVE && !(pass.result == QV_IO && pass.transfer.readError != 0);
  if (pass.result == QV_OK) {
    record.sha256 = fixity.Digest();
    WarnAboutTrailingBytes(in, pass, src.size, "ignored", o);
    if (env.options->sha256) o.out += HashLine(*record.sha256, names::ShownPath(work.restoredPath));
    if (env.options->verbosity > 1 && !env.options->json && !env.options->sha256) {
      o.out += names::ShownPath(in.path) + ": OK\n";
    }
  } else if (in.foundInDirectory && pass.result == QV_NOT_ARCHIVE) {
    return RunPassOver(in, env, o);
  } else {
    ReportPass(o, pass, nullptr, in.path, Output{});
    Failed(record, pass, nullptr, o);
  }
  o.record = record;
}

// A header alone: a damage the head already shows (an archive cut short
// below the shortest coding of its size, a size prefix that disagrees)
// is reported without decoding.
void RunList(Input& in, const List& work, const Environment& env, Outcome& o) {
  Source src;
  if (!Load(in, src, o)) return Unreadable(in, o);
  Probe probe = work.probe;
  ProbeHeld(in, probe);
  ArchiveRecord record = RecordFor(in, src);
  record.info = probe.info;
  if (probe.result == QV_OK) {
    record.probed = true;
    if (probe.info.damage != QV_DAMAGE_NONE) {
      messages::Facts facts;
      facts.damage = probe.info.damage;
      const messages::Failure failure = messages::Describe(QV_DAMAGED, facts);
      Fail(o, in.path, failure.reason);
      record.status = Status::Damaged;
      record.detail = failure.detail;
    }
  } else if (in.foundInDirectory && probe.result == QV_NOT_ARCHIVE) {
    return RunPassOver(in, env, o);
  } else {
    messages::Facts facts;
    facts.damage = probe.info.damage;
    facts.readError = probe.readError;
    const messages::Failure failure = messages::Describe(probe.result, facts);
    Fail(o, in.path, failure.reason);
    record.status = failure.status;
    record.detail = failure.status == Status::Damaged ? failure.detail : failure.reason;
  }
  o.record = record;
}

// ----- upgrade ---------------------------------------------------------------

// The header of `version` for the stored file `info` describes; empty when
// its stored name cannot go into a new header (one holding a NUL would be
// cut at it).
std::string NewHeader(int version, const qv_archive_info& info, const std::string& password, std::time_t mtime) {
  if (std::strlen(info.name) != info.name_size) return {};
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

// What a copy of the coded stream met: the host's error of a failed write
// or read, or neither for an input shorter than when it was verified.
struct CopyFault {
  int writeError = 0;
  int readError = 0;
};

// Writes the new header and then the old coded stream, byte for byte.
bool WriteUpgraded(Input& in, const std::string& header, std::uint64_t skip, std::uint64_t left, platform::File& out,
                   CopyFault& fault) {
  if (const platform::Status status = platform::WriteAll(out, header.data(), header.size()); !status.ok()) {
    fault.writeError = status.error();
    return false;
  }
  if (const platform::Status status = platform::Rewind(in.file); !status.ok()) {
    fault.readError = status.error();
    return false;
  }
  char block[65536];
  while (skip + left > 0) {
    std::size_t n = 0;
    if (const platform::Status status = platform::Read(in.file, block, sizeof block, n); !status.ok()) {
      fault.readError = status.error();
      return false;
    }
    if (n == 0) return false;  // shorter than when it was verified
    auto count = static_cast<std::uint64_t>(n);
    const std::uint64_t skipped = count < skip ? count : skip;
    skip -= skipped;
    count -= skipped;
    const std::uint64_t taken = count < left ? count : left;
    if (const platform::Status status = platform::WriteAll(out, block + skipped, taken); !status.ok()) {
      fault.writeError = status.error();
      return false;
    }
    left -= taken;
  }
  return true;
}

void RunUpgrade(Input& in, const Upgrade& work, const Environment& env, Outcome& o) {
  Source src;
  if (!Load(in, src, o)) return;
  const int format = env.options->format;
  if (work.probe.result == QV_OK && work.probe.info.version == format) {
    if (env.options->verbosity > 1) {
      o.err += names::ShownPath(in.path) + ": already " + listing::VersionName(format) + "\n";
    }
    return;
  }
  if (work.dropsPassword && !env.options->dropPassword) {
    return Fail(o, in.path,
                std::string("version ") + listing::VersionName(format) +
                    " holds no password, so the downgrade would drop it (--drop-password drops it)");
  }
  Pass pass;
  if (!Extract(in, src, {nullptr, &work.password}, env, pass, o)) return;
  if (pass.result != QV_OK) return ReportPass(o, pass, &work.password, in.path, Output{in.path});
  const qv_archive_info& info = pass.info;
  // The coded stream moves unchanged; bytes after it are not carried over.
  const std::uint64_t streamLength = pass.stream.bytes_used - info.header_size;
  WarnAboutTrailingBytes(in, pass, src.size, "dropped", o);

  const std::string newPassword = info.is_protected ? "" : work.password.value_or("");
  const std::string header = NewHeader(format, info, newPassword, in.entry.mtime);
  if (header.empty()) {
    return Fail(o, in.path, "unusable stored name \"" + names::ShownStoredName(names::StoredNameOf(info)) + "\"");
  }
  platform::StagedOutput staged;
  if (const platform::Status status = staged.Begin(in.path); !status.ok()) return Fail(o, in.path, status.Text());
  CopyFault fault;
  if (!WriteUpgraded(in, header, info.header_size, streamLength, staged.Output(), fault)) {
    messages::Facts facts;
    facts.readError = fault.readError;
    facts.writeError = fault.writeError;
    return Fail(o, in.path, messages::Describe(QV_IO, facts).reason);
  }
  // As the old archive had them; a file system that keeps none still gets the archive.
  (void)platform::ApplyPermissions(staged.Output(), in.entry.permissions);
  (void)platform::ApplyModificationTime(staged.Output(), in.entry.mtime);
  if (const platform::Status status = staged.Commit(platform::Existing::Replace); !status.ok()) {
    return Fail(o, in.path, status.Text());
  }
  if (env.options->verbosity > 1) {
    o.err += names::ShownPath(in.path) + ": " + listing::VersionName(info.version) + " -> " +
             listing::VersionName(format) + "\n";
  }
}

// ----- a refusal -------------------------------------------------------------

void RunRefusal(const Input& in, const Refusal& refusal, const Environment&, Outcome& o) {
  Fail(o, refusal.about.empty() ? in.path : refusal.about, refusal.reason);
  o.record = RecordOf(in.path, refusal.status, refusal.reason);
}

}  // namespace

std::string Message(const std::string& path, const std::string& reason) {
  return "qv: " + names::ShownPath(path) + ": " + reason + "\n";
}

void Deliver(Outcome& o, const std::string& inputPath, std::map<std::string, std::string>& written,
             const Environment& env) {
  if (!o.pending) return;
  Pending pending = std::move(*o.pending);
  o.pending.reset();
  const auto earlier = written.find(pending.target);
  if (earlier != written.end()) {
    pending.staged->Discard();
    Fail(o, inputPath,
         names::ShownPath(pending.target) + " is also the output of " + names::ShownPath(earlier->second) +
             "; not written twice");
    if (o.record) Finished(o, std::move(*o.record), Status::Refused);
    if (o.record) o.record->output.reset();
    return;
  }
  const platform::Status status =
      pending.staged->Commit(env.options->force ? platform::Existing::Replace : platform::Existing::Keep);
  if (!status.ok()) {
    Fail(o, pending.target, status.Is(EEXIST) ? "already exists; not overwritten" : status.Text());
    if (o.record) {
      Finished(o, std::move(*o.record), status.Is(EEXIST) ? Status::Refused : Status::Unwritable);
      o.record->output.reset();
    }
    return;
  }
  written.emplace(pending.target, inputPath);
  o.out += pending.out;
  o.err += pending.err;
  if (pending.removeInput) {
    if (const platform::Status removed = platform::RemoveFile(inputPath); !removed.ok()) {
      Fail(o, inputPath, removed.Text());
    }
  }
}

bool WritesStandardOutput(const Job& job) {
  const std::optional<std::string>* path = OutputPathOf(job);
  return path != nullptr && !path->has_value();
}

const std::optional<std::string>* OutputPathOf(const Job& job) {
  if (const auto* compress = std::get_if<Compress>(&job.work)) return &compress->output.path;
  if (const auto* decompress = std::get_if<Decompress>(&job.work)) return &decompress->output.path;
  return nullptr;
}

Outcome RunJob(Job& job, const Environment& env) {
  Outcome o;
  Input& in = job.input;
  std::visit(
      [&](const auto& work) {
        using Kind = std::decay_t<decltype(work)>;
        if constexpr (std::is_same_v<Kind, Compress>) RunCompress(in, work, env, o);
        if constexpr (std::is_same_v<Kind, Decompress>) RunDecompress(in, work, env, o);
        if constexpr (std::is_same_v<Kind, List>) RunList(in, work, env, o);
        if constexpr (std::is_same_v<Kind, Test>) RunTest(in, work, env, o);
        if constexpr (std::is_same_v<Kind, Upgrade>) RunUpgrade(in, work, env, o);
        if constexpr (std::is_same_v<Kind, Refusal>) RunRefusal(in, work, env, o);
        if constexpr (std::is_same_v<Kind, PassOver>) RunPassOver(in, env, o);
        if constexpr (std::is_same_v<Kind, Unwalked>) Warn(o, in.path, work.reason);
      },
      job.work);
  (void)in.file.Close();  // read only: done with it, and the next batch's files may open
  return o;
}

}  // namespace qv::jobs
