// The compress command: packs one source file into a version 2.06 archive
// named after it (NamePart + ".QVP") in the current directory.
//
// The packing itself is the shared host operation (host/file_operations.h):
// the archive is staged and renamed over any older archive only once it is
// complete and no longer than its source, a source of 2 GiB or more is
// refused before anything is written, and one whose length changes while
// it is packed fails as a read error.  This command adds what is its own:
// the names, and a header carrying the source's attribute word and date
// and the password.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/drivers.h"
#include "format/headers.h"
#include "host/console_sink.h"
#include "host/file_operations.h"
#include "pack/qvpack.h"
#include "platform/dos_names.h"
#include "platform/text.h"

namespace qv::pack {
namespace {

// The names one compression uses.
struct Names {
  std::string source;   // NameArg: the file named on the command line
  std::string stored;   // NamePart + ExtPart: stored in the header and shown
  std::string archive;  // NamePart + ".QVP", in the current directory
};

}  // namespace

int RunCompress(const CommandLine& line, const platform::Arguments&, platform::Console& console) {
  const Names names{line.nameArg, platform::CutTo(line.namePart + line.extPart, 12), line.namePart + ".QVP"};
  const std::unique_ptr<host::FileCoder> coder = host::MakeFileCoder(host::ConsoleSink(console));

  std::uint16_t attributes = 0;
  // Deliberately not read: a word that cannot be had is stored as 0.
  (void)platform::DosAttributeWord(names.source, attributes);

  platform::File source;
  if (!host::OpenSource(*coder, names.source, source) || !host::StartReading(*coder, source, names.source)) return 1;
  const std::optional<std::int32_t> size = host::MeasureSource(*coder, names.source, source);
  if (!size) return 1;
  std::uint32_t timeStamp = 0;
  // Deliberately not read: a date that cannot be had is stored as 0.
  (void)platform::PackedDateTimeOf(source, timeStamp);

  const format::HeaderBytes header = format::WriteHeader(format::Version::V206, {.name = names.stored,
                                                                                 .password = line.packPassword,
                                                                                 .attributes = attributes,
                                                                                 .timeStamp = timeStamp,
                                                                                 .originalSize = *size});
  const host::PackRules rules{
      .pack = &engine::PackStream<engine::Revision::Current>,
      .sourceName = names.source,
      .storedName = names.stored,
      .archiveName = names.archive,
      .refuseLongerArchive = true,
  };
  return host::PackBehindHeader(*coder, source, *size, header.View(), rules) ? 0 : 1;
}

}  // namespace qv::pack
