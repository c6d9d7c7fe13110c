// The converters' run: one archive climbs one version.
//
// A conversion does not rewrite the old header in place.  Phase 1
// (UnpackOldArchive) expands the old archive into the unpacked file in the
// current directory, named by the old header; phase 2 (BuildNewArchive)
// packs that file again behind a freshly built header of the next version.
// The status block closes the run.  Both converters are this one template
// over a description (ConverterDescription below) that holds what differs:
// the banner and the remark on the shown size, the old and new header
// layouts, the engine revision and whether the new header carries the
// unpacked file's attribute word and time stamp (and an empty password).
//
// The phases are the shared host operations (host/file_operations.h) with
// the converters' rules.  One FileCoder (the engine and its channels) serves
// both phases.  The engine's progress mark is left past the unpacked size
// by phase 1, which is why the repack shows no progress lines.
//
// A failure ends the run with the failure status block and exit code 1: a
// channel error (its message printed once, the phase stopped there), damaged
// coded data, an unusable stored name, a new name that is not a ".QVP" name
// or that denotes the old archive, a failed attribute or time-stamp query,
// and, with the compress command's messages, an unpacked file of 2 GiB or
// more or one whose length changes while it is packed.  A failure in phase
// 1 skips phase 2.  Both outputs are staged: written under a temporary name
// beside the target and renamed into place only when complete, so a failed
// phase leaves any file of that name as it was, and a complete unpacked
// file stays when phase 2 fails.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "convert/conversion_support.h"
#include "engine/drivers.h"
#include "engine/engine.h"
#include "format/headers.h"
#include "format/names.h"
#include "host/console_sink.h"
#include "host/file_channels.h"
#include "host/file_operations.h"
#include "host/program_texts.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/dos_names.h"
#include "platform/process.h"
#include "platform/text.h"

namespace qv::convert {

template <class D>
concept ConverterDescription = requires {
  { D::Banner } -> std::convertible_to<std::string_view>;
  { D::SizeRemark } -> std::convertible_to<std::string_view>;
  { D::EngineRevision } -> std::convertible_to<engine::Revision>;
  { D::CarriesFileInfo } -> std::convertible_to<bool>;
  { D::OldVersion } -> std::convertible_to<format::Version>;
  { D::NewVersion } -> std::convertible_to<format::Version>;
};

// What the new header takes from the unpacked file besides its length.
struct FileInfo {
  std::uint16_t attributes = 0;
  std::uint32_t timeStamp = 0;
};

// The new header: the old stored name, the unpacked file's length and, for
// a version that carries them, its attribute word and time stamp.
// Converted archives carry no password.
template <ConverterDescription D>
format::HeaderBytes BuildNewHeader(std::string_view storedName, std::int32_t originalSize, const FileInfo& info) {
  return format::WriteHeader(D::NewVersion, {.name = std::string(storedName),
                                             .password = {},
                                             .attributes = info.attributes,
                                             .timeStamp = info.timeStamp,
                                             .originalSize = originalSize});
}

template <ConverterDescription D>
class TwoPhaseConversion {
 public:
  TwoPhaseConversion(const platform::Arguments& args, platform::Console& console)
      : args_(args), console_(console), coder_(host::MakeFileCoder(host::ConsoleSink(console))) {}

  // The whole run; returns the exit code.
  int Run() {
    console_.Line(D::Banner);
    console_.Line(host::MakerLine);
    console_.EndLine();
    if (args_.Count() != 2) {
      console_.Line(UsageLine);
      return 1;
    }
    bool succeeded = UnpackOldArchive();
    if (succeeded) {
      console_.EndLine();
      succeeded = BuildNewArchive();
    }
    PrintStatusBlock(console_, succeeded, D::SizeRemark);
    return succeeded ? 0 : 1;
  }

 private:
  static constexpr engine::Revision Revision = D::EngineRevision;

  // A short file leaves the rest of the header zero; only a failed read fails.
  bool ReadHeader(platform::File& archive, format::ReadFields& header) {
    std::array<std::uint8_t, format::HeaderSize(D::OldVersion)> bytes{};
    std::size_t got = 0;
    if (!platform::Read(archive, bytes.data(), bytes.size(), got).ok()) {
      console_.Line(host::ReadErrorMessage(oldName_));
      return false;
    }
    header = format::ReadHeader(D::OldVersion, bytes);
    return true;
  }

  // Opens the old archive and reads its header.  A missing archive gets the
  // input channel's not-found message and nothing else.
  bool OpenOldArchive(platform::File& archive, format::ReadFields& header) {
    // Deliberately not read: an archive that did not open is reported below.
    (void)platform::OpenDosName(oldName_, archive);
    if (!archive.IsOpen()) {
      coder_->channels.OpenInputChannel(archive, oldName_);
      return false;
    }
    return ReadHeader(archive, header);
  }

  bool UnpackOldArchive() {
    oldName_ = platform::CutTo(args_.Word(1), ArgumentRoom);
    platform::File oldArchive;
    format::ReadFields header;
    if (!OpenOldArchive(oldArchive, header)) return false;

    const std::string storedName = header.fields.name;
    if (!StoredNameUsable(storedName, oldArchive, args_.Word(2))) {
      console_.Line(InvalidStoredNameLine(storedName));
      return false;
    }
    unpackedName_ = std::string(format::RestoredName(storedName));
    const std::string damaged = CorruptDataLine(oldName_);
    const host::UnpackRules rules{
        .unpack = &engine::UnpackStream<Revision>,
        .archiveName = oldName_,
        .storedName = storedName,
        .targetName = unpackedName_,
        .damagedMessage = damaged,
        .expectedSize = std::nullopt,
        .emptyIsDamaged = false,
        .restoredInfo = std::nullopt,
    };
    return host::UnpackIntoStagedFile(*coder_, oldArchive, rules);
  }

  bool BuildNewArchive() {
    const std::string_view newName = args_.Word(2);
    if (!HasArchiveExtension(newName)) {
      console_.Line(InvalidNewNameLine(newName));
      return false;
    }
    platform::File oldArchive;
    format::ReadFields oldHeader;
    if (!OpenOldArchive(oldArchive, oldHeader)) return false;
    if (DenotesOpenFile(newName, oldArchive)) {
      console_.Line(InvalidNewNameLine(newName));
      return false;
    }
    (void)oldArchive.Close();  // only its header was read
    const std::string storedName = oldHeader.fields.name;

    FileInfo info;
    bool infoRead = true;
    if constexpr (D::CarriesFileInfo) {
      infoRead = platform::DosAttributeWord(unpackedName_, info.attributes).ok();
    }
    platform::File unpacked;
    if (!host::OpenSource(*coder_, unpackedName_, unpacked)) return false;
    if constexpr (D::CarriesFileInfo) {
      infoRead = platform::PackedDateTimeOf(unpacked, info.timeStamp).ok() && infoRead;
    }
    if (!infoRead) return false;
    const std::optional<std::int32_t> size = host::MeasureSource(*coder_, unpackedName_, unpacked);
    if (!size) return false;
    const format::HeaderBytes header = BuildNewHeader<D>(storedName, *size, info);
    if (!host::StartReading(*coder_, unpacked, unpackedName_)) return false;
    const host::PackRules rules{
        .pack = &engine::PackStream<Revision>,
        .sourceName = unpackedName_,
        .storedName = storedName,
        .archiveName = newName,
        .refuseLongerArchive = false,
    };
    return host::PackBehindHeader(*coder_, unpacked, *size, header.View(), rules);
  }

  const platform::Arguments& args_;
  platform::Console& console_;
  std::unique_ptr<host::FileCoder> coder_;  // both phases: one engine, one pair of channels
  std::string oldName_;                     // argument 1, cut to its room
  std::string unpackedName_;                // the stored name without its drive and directory part
};

// Runs the converter described by D; returns the exit code.
template <ConverterDescription D>
int RunConverter(const platform::Arguments& args, platform::Console& console) {
  return TwoPhaseConversion<D>(args, console).Run();
}

// The program's main: the host's arguments and console.
template <ConverterDescription D>
int ConverterMain(int argc, char** argv) {
  platform::PrepareProgramProcess();
  platform::Console& console = platform::Console::Host();
  const int code = RunConverter<D>(platform::Arguments::FromProgram(argc, argv), console);
  console.Flush();
  return code;
}

}  // namespace qv::convert
