// Fuzz target: the converters' readers (the 2.04 and Rev B headers, the
// stored-name checks, the damaged-data checks) on arbitrary old archives.
//
// Input: one byte that picks the converter (bit 0) and the new archive's
// name (the rest), then the bytes of OLD.QVP.  The converter runs
// in-process in a scratch folder that holds only OLD.QVP and an empty
// folder SUB.  Whatever the bytes, the run must end with exit code 0 or 1,
// show no control byte, leave OLD.QVP as it was and create nothing but the
// unpacked file (in the current folder, named by the stored name without
// its directory part) and the new archive, and:
//   exit 0  =>  both exist; the unpacked file holds what the unpack driver
//               decodes from the old stream (complete), and the new archive
//               is a header naming the stored file with its size, followed
//               by exactly the stream the pack driver makes of that file;
//   exit 1  =>  no new archive; an unpacked file only when phase 1 had
//               decoded the whole stream, and then holding exactly that;
//   damaged coded data always end with exit 1 and no unpacked file;
//   a usable stored name, intact data and a ".QVP" new name that is not
//   the old archive always convert.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/headers.h"
#include "format/names.h"
#include "fuzz/harness.h"
#include "platform/dos_names.h"
#include "platform/text.h"
#include "tests/support/archive_builders.h"

namespace {

using namespace qv;

struct NewName {
  const char* word;
  const char* hostPath;  // where the new archive lands, or null when refused
};

const NewName kNewNames[] = {
    {"NEW.QVP", "work/NEW.QVP"},
    {"sub/new.qvp", "work/SUB/new.qvp"},
    {"old.qvp", nullptr},  // the old archive itself
    {"NEW.TXT", nullptr},  // not a ".QVP" name
};

template <class Header>
Header HeaderOf(std::span<const std::uint8_t> bytes) {
  Header header;  // a short archive leaves the rest zero, as the program reads it
  for (std::size_t i = 0; i < Header::Size && i < bytes.size(); ++i) header.bytes[i] = bytes[i];
  return header;
}

std::string StoredNameOf(fuzz::Converter converter, std::span<const std::uint8_t> archive) {
  return converter == fuzz::Converter::ToVersion206
             ? HeaderOf<format::Header204B>(archive).Get(format::Header204B::FileName)
             : HeaderOf<format::Header204>(archive).Get(format::Header204::FileName);
}

// The new archive's stored name and size, and its stream.
struct NewArchive {
  std::string storedName;
  std::int32_t originalSize = 0;
  bool signatureRight = false;
  std::span<const std::uint8_t> stream;
};

NewArchive ReadNewArchive(fuzz::Converter converter, std::span<const std::uint8_t> bytes) {
  NewArchive archive;
  if (converter == fuzz::Converter::ToVersion206) {
    // Read by the tests' own reader of the layout, not by format/.
    const test::Read206 header = test::ReadArchive206(fuzz::AsText(bytes));
    archive.storedName = header.storedName;
    archive.originalSize = header.originalSize;
    archive.signatureRight = header.signature == "QV2" && header.password.empty();
    archive.stream = bytes.subspan(std::min(bytes.size(), format::Header206::Size));
  } else {
    const auto header = HeaderOf<format::Header204B>(bytes);
    archive.storedName = header.Get(format::Header204B::FileName);
    archive.originalSize = header.OriginalSize();
    archive.signatureRight = header.Get(format::Header204B::Signature) == format::Header204B::SignatureText;
    archive.stream = bytes.subspan(std::min(bytes.size(), format::Header204B::Size));
  }
  return archive;
}

// The checks a stored name must pass before anything is created.
bool UsableName(const std::string& storedName, const NewName& newName) {
  for (const char c : storedName) {
    if (static_cast<unsigned char>(c) < ' ') return false;
  }
  const std::string_view name = format::RestoredName(storedName);
  if (!platform::GreaterThanBlank(storedName) || name.empty() || name == "." || name == "..") return false;
  // The old archive, the folder SUB, and a new archive in this folder.
  return !fuzz::SameNameIgnoringCase(name, "OLD.QVP") && !fuzz::SameNameIgnoringCase(name, "SUB") &&
         !(std::string_view(newName.word) == "NEW.QVP" && fuzz::SameNameIgnoringCase(name, "NEW.QVP"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static fuzz::Workspace workspace;
  const auto converter = (data[0] & 1) != 0 ? fuzz::Converter::ToVersion204B : fuzz::Converter::ToVersion206;
  const NewName& newName = kNewNames[(data[0] >> 1) % std::size(kNewNames)];
  const std::span<const std::uint8_t> archive(data + 1, size - 1);

  const fuzz::Snapshot baseline = {{"work", "<dir>"}, {"work/OLD.QVP", fuzz::AsText(archive)}, {"work/SUB", "<dir>"}};
  workspace.Restore(baseline);
  workspace.Write("OLD.QVP", archive);
  std::filesystem::create_directory(workspace.Work() / "SUB");

  const fuzz::InFolder inside(workspace.Work());
  const std::string storedName = StoredNameOf(converter, archive);
  const std::optional<std::string> unpackedHost = platform::ResolveForCreate(format::RestoredName(storedName));
  const std::string unpackedPath =
      unpackedHost ? (std::filesystem::path("work") / *unpackedHost).lexically_normal().generic_string() : "";
  const engine::Revision revision = fuzz::RevisionOf(converter);
  const fuzz::Unpacked reference =
      fuzz::Unpack(revision, archive.subspan(std::min(archive.size(), fuzz::OldHeaderSize(converter))));
  const bool intact =
      reference.outcome == engine::UnpackOutcome::Complete || reference.outcome == engine::UnpackOutcome::Empty;

  const fuzz::ProgramRun run = fuzz::RunConverter(converter, {"OLD.QVP", newName.word});
  fuzz::ShowOnFailure(run.console);
  const fuzz::Snapshot after = workspace.Take();
  const std::vector<std::string> changed = fuzz::NewOrChanged(baseline, after);

  QV_FUZZ_CHECK(run.exitCode == 0 || run.exitCode == 1);
  QV_FUZZ_CHECK(!fuzz::HasControlBytes(run.console));
  const bool unpackedThere = after.count(unpackedPath) != 0 && baseline.count(unpackedPath) == 0;
  if (unpackedThere) {
    QV_FUZZ_CHECK(UsableName(storedName, newName) && intact);
    QV_FUZZ_CHECK(after.at(unpackedPath) == fuzz::AsText(reference.output));
  }
  if (!intact) QV_FUZZ_CHECK(run.exitCode == 1 && !unpackedThere);

  if (run.exitCode == 1) {
    QV_FUZZ_CHECK(changed.size() == (unpackedThere ? 1u : 0u));
  } else {
    QV_FUZZ_CHECK(newName.hostPath != nullptr && unpackedThere);
    QV_FUZZ_CHECK(changed.size() == 2 && after.count(newName.hostPath) == 1);
    const std::string& bytes = after.at(newName.hostPath);
    const NewArchive written = ReadNewArchive(converter, fuzz::AsBytes(bytes));
    QV_FUZZ_CHECK(written.signatureRight);
    QV_FUZZ_CHECK(written.storedName == storedName);
    QV_FUZZ_CHECK(written.originalSize == reference.produced);
    const fuzz::Packed repacked = fuzz::Pack(revision, reference.output);
    QV_FUZZ_CHECK(
        std::equal(written.stream.begin(), written.stream.end(), repacked.stream.begin(), repacked.stream.end()));
  }
  if (intact && UsableName(storedName, newName) && newName.hostPath != nullptr) QV_FUZZ_CHECK(run.exitCode == 0);
  return 0;
}
