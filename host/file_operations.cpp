// Packing a file behind a header and unpacking a stream into a staged file
// (see file_operations.h).  Each step reports its own failure once and the
// operation returns at the first failure; the staged output's destructor
// then removes the partial file.
#include "host/file_operations.h"

#include <span>
#include <string>

#include "format/headers.h"

namespace qv::host {
namespace {

std::string TooLargeMessage(std::string_view sourceName) {
  return "\xFE " + std::string(sourceName) + " Is Too Large To Compress (2 GB Limit)";
}

std::string LongerArchiveMessage(std::string_view archiveName, std::string_view sourceName) {
  return "\xFE " + std::string(archiveName) + " File Size Exceeds " + std::string(sourceName) +
         " File Size -> Output File Deleted";
}

void ReportLine(const FileCoder& coder, std::string_view message) { engine::ReportLine(coder.reports, message); }

// Puts a complete staged output in place; a refused rename is a write error.
bool CommitStaged(const FileCoder& coder, platform::StagedOutput& output, std::string_view targetName) {
  if (output.Commit(platform::Existing::Replace).ok()) return true;
  ReportLine(coder, OutputWriteMessage(targetName));
  return false;
}

// Opens the staged output through the output channel.  A target that could
// not be begun (no such directory, a directory, the file being read) stays
// closed, and the output channel reports that as a write error.
bool OpenStaged(FileCoder& coder, platform::StagedOutput& output, std::string_view targetName,
                const platform::File& input) {
  // Deliberately not read: every way Begin fails leaves the output closed,
  // which the output channel reports with the one message the programs show.
  (void)platform::BeginDosOutput(output, targetName, &input);
  coder.channels.OpenOutputChannel(output.Output(), targetName);
  return !coder.channels.Failed();
}

// The coded stream of an open source behind its header, checked after the
// driver: every byte written, the whole source coded, the size rule kept.
bool PackAndCheck(FileCoder& coder, platform::File& archive, std::int32_t size, std::span<const std::uint8_t> header,
                  const PackRules& rules) {
  if (!platform::WriteAll(archive, header.data(), header.size()).ok()) {
    ReportLine(coder, OutputWriteMessage(rules.archiveName));
    return false;
  }
  const engine::PackOutcome outcome = rules.pack(coder.engine, coder.reports, rules.storedName, size);
  if (outcome != engine::PackOutcome::Complete || coder.channels.Failed()) return false;
  coder.FinalFlush();
  if (coder.channels.Failed()) return false;
  if (coder.engine.BytesIn != size) {  // the source changed while it was packed
    ReportLine(coder, ReadErrorMessage(rules.sourceName));
    return false;
  }
  platform::EntryInfo written;
  // An archive whose length cannot be read is judged by its writes, which all succeeded.
  if (rules.refuseLongerArchive && platform::Inspect(archive, written).ok() && written.size > size) {
    ReportLine(coder, LongerArchiveMessage(rules.archiveName, rules.sourceName));
    return false;
  }
  return true;
}

// Expands the stream through the open channels; true when every byte is
// there and written.  With an expected size, damage is also found before
// decoding (a prefix that is missing from the first block or disagrees).
// The bytes of the current block not yet taken (after OpenInputChannel: the
// first block, starting with the stream's size prefix).
std::span<const std::uint8_t> UnreadInputBlock(const engine::InputChannel& in) {
  if (in.block == nullptr || in.count < in.index) return {};
  return {in.block + in.index, static_cast<std::size_t>(in.count - in.index)};
}

bool Expand(FileCoder& coder, const UnpackRules& rules) {
  if (rules.expectedSize) {
    const std::optional<std::int32_t> prefix = format::ReadSizePrefix(UnreadInputBlock(coder.engine.channels.input));
    if (!prefix || *prefix != *rules.expectedSize) {
      ReportLine(coder, rules.damagedMessage);
      return false;
    }
  }
  const engine::UnpackOutcome outcome = rules.unpack(coder.engine, coder.reports, rules.storedName);
  if (outcome == engine::UnpackOutcome::Stopped || coder.channels.Failed()) return false;
  if (engine::IsDamaged(outcome) || (outcome == engine::UnpackOutcome::Empty && rules.emptyIsDamaged)) {
    ReportLine(coder, rules.damagedMessage);
    return false;
  }
  coder.FinalFlush();
  return !coder.channels.Failed();
}

}  // namespace

std::unique_ptr<FileCoder> MakeFileCoder(const engine::ReportSink& sink) { return std::make_unique<FileCoder>(sink); }

bool OpenSource(FileCoder& coder, std::string_view sourceName, platform::File& source) {
  // Deliberately not read: a source that did not open stays closed, and the
  // input channel reports it as not found, the one message the programs show.
  (void)platform::OpenDosName(sourceName, source);
  if (source.IsOpen()) return true;
  coder.channels.OpenInputChannel(source, sourceName);
  return false;
}

bool StartReading(FileCoder& coder, platform::File& source, std::string_view sourceName) {
  coder.channels.OpenInputChannel(source, sourceName);
  return !coder.channels.Failed();
}

std::optional<std::int32_t> MeasureSource(FileCoder& coder, std::string_view sourceName, const platform::File& source) {
  platform::EntryInfo info;
  if (!platform::Inspect(source, info).ok()) {
    ReportLine(coder, ReadErrorMessage(sourceName));
    return std::nullopt;
  }
  if (info.size > LargestSource) {
    ReportLine(coder, TooLargeMessage(sourceName));
    return std::nullopt;
  }
  return static_cast<std::int32_t>(info.size);
}

bool PackBehindHeader(FileCoder& coder, platform::File& source, std::int32_t size, std::span<const std::uint8_t> header,
                      const PackRules& rules) {
  platform::StagedOutput archive;
  if (!OpenStaged(coder, archive, rules.archiveName, source)) return false;
  if (!PackAndCheck(coder, archive.Output(), size, header, rules)) return false;
  (void)source.Close();  // read to its end: what close says changes nothing
  return CommitStaged(coder, archive, rules.archiveName);
}

bool UnpackIntoStagedFile(FileCoder& coder, platform::File& archive, const UnpackRules& rules) {
  coder.channels.OpenInputChannel(archive, rules.archiveName);
  if (coder.channels.Failed()) return false;
  platform::StagedOutput restored;
  if (!OpenStaged(coder, restored, rules.targetName, archive)) return false;
  if (!Expand(coder, rules)) return false;
  if (rules.restoredInfo) {
    // Deliberately not read: a file system that keeps no mode or date still
    // gets the restored bytes; the programs never reported these failures.
    (void)platform::ApplyAttributes(restored.Output(), rules.restoredInfo->attributes);
    (void)platform::ApplyPackedDateTime(restored.Output(), rules.restoredInfo->timeStamp);
  }
  return CommitStaged(coder, restored, rules.targetName);
}

}  // namespace qv::host
