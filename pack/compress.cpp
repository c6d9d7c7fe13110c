// The compress command: packs one source file into a version 2.06 archive
// named after it (NamePart + ".QVP") in the current directory.
//
// The archive is staged: it is written under a temporary name beside its
// target and renamed over any older archive only once it is complete and no
// longer than its source.  So every failure (a read or write error, a
// refused size) leaves no partial archive and an older one untouched.
//
// Two checks guard the header's OriginalSize, a signed 32-bit count: a
// source of 2 GiB or more is refused right after it is opened, before
// anything is written; and a source whose length changes while it is packed
// fails as a read error after the statistics, since the archive would not
// hold the file that was named.
#include <cstdint>
#include <string>

#include "engine/drivers.h"
#include "format/headers.h"
#include "host/console_sink.h"
#include "format/scrambler.h"
#include "pack/engine_host.h"
#include "pack/qvpack.h"
#include "platform/files.h"
#include "platform/text.h"

namespace qv::pack {
namespace {

using format::Header206;

// The names one compression uses.
struct Names {
  std::string source;   // NameArg: the file named on the command line
  std::string stored;   // NamePart + ExtPart: stored in the header and shown
  std::string archive;  // NamePart + ".QVP", in the current directory
};

constexpr std::int64_t kLargestSource = INT32_MAX;

std::string TooLargeMessage(std::string_view nameArg) {
  return "\xFE " + std::string(nameArg) + " Is Too Large To Compress (2 GB Limit)";
}

std::string SizeExceedsMessage(std::string_view archiveName, std::string_view nameArg) {
  return "\xFE " + std::string(archiveName) + " File Size Exceeds " + std::string(nameArg) +
         " File Size -> Output File Deleted";
}

Header206 BuildHeader(std::string_view storedName, std::string_view password, std::uint16_t attributes,
                      std::uint32_t timeStamp, std::int32_t size) {
  Header206 header;
  header.Set(Header206::Signature, Header206::SignatureText);
  header.Set(Header206::FileName, storedName);
  header.Set(Header206::Password, password);
  header.SetAttributes(attributes);
  header.SetTimeStamp(timeStamp);
  header.SetOriginalSize(size);
  format::ScrambleNames(header, format::ScrambleKey());
  return header;
}

// Writes the header and the coded stream into the staged archive and checks
// the result; true when the archive is complete and may replace an older one.
bool PackInto(EngineHost& host, platform::File& archive, const Header206& header, const Names& names,
              platform::Console& console) {
  if (platform::WriteBlock(archive, header.bytes.data(), Header206::Size) != long{Header206::Size}) {
    console.Line(host::OutputWriteMessage(names.archive));
    return false;
  }
  const std::int32_t originalSize = header.OriginalSize();
  const engine::PackOutcome outcome =
      engine::PackStream<engine::Revision::Current>(host.engine, host::ConsoleSink(console), names.stored, originalSize);
  if (outcome != engine::PackOutcome::Complete || host.channels.Failed()) return false;
  host.FinalFlush();
  if (host.channels.Failed()) return false;

  if (host.engine.BytesIn != originalSize) {  // the source changed while it was packed
    console.Line(host::ReadErrorMessage(names.source));
    return false;
  }
  if (platform::FileLength(archive) > originalSize) {
    console.Line(SizeExceedsMessage(names.archive, names.source));
    return false;
  }
  return true;
}

}  // namespace

int RunCompress(const CommandLine& line, const platform::Arguments&, platform::Console& console) {
  const Names names{line.nameArg, platform::CutTo(line.namePart + line.extPart, 12), line.namePart + ".QVP"};
  const std::unique_ptr<EngineHost> host = MakeEngineHost(console);
  host::FileChannels& channels = host->channels;

  std::uint16_t attributes = 0;  // stays 0 when the word cannot be read
  platform::GetAttributeWord(names.source, attributes);

  platform::File source;
  platform::OpenForReading(names.source, source);
  channels.OpenInputChannel(source, names.source);  // reports a source that did not open
  if (channels.Failed()) return 1;
  const std::int64_t sourceLength = platform::FileLength(source);
  if (sourceLength > kLargestSource) {
    console.Line(TooLargeMessage(names.source));
    return 1;
  }
  if (sourceLength < 0) {
    console.Line(host::ReadErrorMessage(names.source));
    return 1;
  }
  std::uint32_t timeStamp = 0;
  platform::GetPackedDateTime(source, timeStamp);

  // An archive that cannot be started stays closed; the channel reports it.
  // It may not be the source itself (through a link): packing would destroy it.
  platform::StagedOutput archive;
  archive.Begin(names.archive, &source);
  channels.OpenOutputChannel(archive.Output(), names.archive);
  if (channels.Failed()) return 1;

  const Header206 header =
      BuildHeader(names.stored, line.packPassword, attributes, timeStamp, static_cast<std::int32_t>(sourceLength));
  if (!PackInto(*host, archive.Output(), header, names, console)) return 1;
  source.Close();
  if (archive.Commit() != platform::IoStatus::Ok) {
    console.Line(host::OutputWriteMessage(names.archive));
    return 1;
  }
  return 0;
}

}  // namespace qv::pack
