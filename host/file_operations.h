// The two file operations every program is made of: pack a file behind a
// header into a staged archive, and unpack a coded stream into a staged
// file.
//
// QVPack's compress and extract commands and the converters' two phases all
// run these, so the checks, the messages and the staging are written once.
// What differs between the programs is spelled out in the rules each caller
// passes (PackRules, UnpackRules): which engine revision codes, which checks
// run, which message damaged data get and whether the restored file takes
// an attribute word and a date.  Every message goes, as one line, to the
// report sink of the FileCoder: the programs pass their console, a library
// passes silence.
//
// Both outputs are staged beside their target and renamed into place only
// when complete, so any failure leaves no partial file and an older file of
// that name as it was.  The source of a pack is measured before anything is
// written: a file of 2 GiB or more does not fit the header's signed 32-bit
// size and is refused, and a file whose length changes while it is packed
// fails after the statistics as a read error, since the archive would not
// hold the file that was named.
//
// Nothing here allocates while a stream is coded: the engine, its channels
// and their blocks are one FileCoder, made once per run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "engine/drivers.h"
#include "engine/engine.h"
#include "engine/report.h"
#include "host/file_channels.h"
#include "platform/dos_names.h"
#include "platform/files.h"

namespace qv::host {

// The engine and its file channels for one run: some 55 KB, so a run makes
// one on the heap (MakeFileCoder) before it opens its files.  A converter
// keeps one for both phases; its progress mark carries over, as it did.
struct FileCoder {
  explicit FileCoder(const engine::ReportSink& sink) : reports(sink), channels(engine.channels, sink) {}

  engine::ReportSink reports;
  engine::Engine engine{};  // zero at start, as every run begins
  FileChannels channels;

  // Writes what is left in the output block, as the host does after a driver.
  void FinalFlush() {
    if (engine.channels.output.index > 0) channels.FlushOutput();
  }
};

std::unique_ptr<FileCoder> MakeFileCoder(const engine::ReportSink& sink);

// One revision of each driver: each program passes the one it links.
using PackDriver = engine::PackOutcome (*)(engine::Engine&, const engine::ReportSink&, std::string_view, std::int32_t);
using UnpackDriver = engine::UnpackOutcome (*)(engine::Engine&, const engine::ReportSink&, std::string_view);

// The most bytes a source may have: the header holds a signed 32-bit size.
inline constexpr std::int64_t LargestSource = INT32_MAX;

// A pack's source is opened, read from and measured in three steps, since
// the programs take them (and query the source's date in between) in their
// own orders: QVPack reads the first block before it measures, the
// converters measure and build the header first.  Each step reports its
// own failure.
//
// Opens `sourceName` for reading; false after the not-found message.
bool OpenSource(FileCoder& coder, std::string_view sourceName, platform::File& source);
// Opens the input channel over the open source: reads its first block;
// false after a read error.
bool StartReading(FileCoder& coder, platform::File& source, std::string_view sourceName);
// The source's length, or nothing after the message: a read error when the
// length cannot be had, the too-large message for 2 GiB or more.
std::optional<std::int32_t> MeasureSource(FileCoder& coder, std::string_view sourceName, const platform::File& source);

struct PackRules {
  PackDriver pack = nullptr;
  std::string_view sourceName;   // as opened by OpenSource; shown in a read error
  std::string_view storedName;   // shown in the pack heading
  std::string_view archiveName;  // the staged output, created beside its target
  // QVPack: an archive longer than its source is not kept ("File Size
  // Exceeds").  The converters keep whatever they code.
  bool refuseLongerArchive = false;
};

// Writes `header` and the coded stream of `source` (opened, read from and
// measured as `size` bytes) into the staged archive and puts it in place.  True
// when the archive is complete and committed; otherwise the failure has
// been reported and no archive is left.  `source` is closed afterwards.
bool PackBehindHeader(FileCoder& coder, platform::File& source, std::int32_t size, std::span<const std::uint8_t> header,
                      const PackRules& rules);

// What a restored file takes from its archive besides its bytes.
struct RestoredFileInfo {
  std::uint16_t attributes = 0;
  std::uint32_t timeStamp = 0;
};

struct UnpackRules {
  UnpackDriver unpack = nullptr;
  std::string_view archiveName;  // the input as shown in a read error
  std::string_view storedName;   // shown in the unpack heading
  std::string_view targetName;   // the staged output, created beside its target
  // Shown when the coded data are damaged (cut short, a match past the size,
  // a bad prefix, or a prefix that disagrees with expectedSize).
  std::string_view damagedMessage;
  // QVPack: the header's size, which the stream's prefix must repeat before
  // anything is decoded.  Unset (the converters): the prefix alone counts.
  std::optional<std::int32_t> expectedSize;
  // QVPack: a stream of size 0 is damaged (no archive of its holds one).
  // The converters unpack it into an empty file.
  bool emptyIsDamaged = false;
  // QVPack: the attribute word and date applied to the restored file (a
  // failure to apply them is not reported and does not fail the run).
  std::optional<RestoredFileInfo> restoredInfo;
};

// Expands the coded stream at the position of `archive` (open, its header
// read) into the staged file `rules.targetName` and puts it in place.  True
// when the file is complete and committed; otherwise the failure has been
// reported and the target is as it was.
bool UnpackIntoStagedFile(FileCoder& coder, platform::File& archive, const UnpackRules& rules);

}  // namespace qv::host
