// Fuzz target: QVPack's extract command on arbitrary archive bytes.
//
// Input: one byte that picks the command line (below), then the bytes of
// A.QVP.  The command runs in-process in a scratch folder that holds only
// A.QVP and an empty folder OUT.  Whatever the bytes, the run must end with
// exit code 0 or 1, show no control byte of the archive, leave A.QVP as it
// was and write nothing outside the folder of its target, and:
//   exit 0  =>  exactly one new file, the stored name under the chosen
//               prefix, holding what the unpack driver decodes from the
//               stream, which is complete and agrees with the header;
//   exit 1  =>  nothing new at all (no restored file, no temporary file);
//   an unsound header or damaged coded data always ends with exit 1;
//   an unprotected archive with a sound header and intact data whose name
//   collides with nothing is always restored.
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

namespace {

using namespace qv;
constexpr std::size_t kHeaderSize = format::HeaderSize(format::Version::V206);

struct CommandForm {
  std::vector<std::string> words;  // "=" stands for the stored password
  bool intoOut;                    // the restore prefix is OUT/
};

const CommandForm kForms[] = {
    {{"-e", "A.QVP", "-t", "="}, false},
    {{"-e", "A", "-p", "OUT/", "-t", "="}, true},
    {{"-e", "A.QVP"}, false},
    {{"-e", "a.xyz", "-t", "WRONG"}, false},
    {{"-e", "A", "-p", "OUT/"}, true},
};

// A password that holds a blank or a control byte cannot be typed as one
// argument; such an archive gets a wrong one, so the command line keeps its
// form.
std::vector<std::string> WordsOf(const CommandForm& form, const std::string& password) {
  bool typable = !password.empty();
  for (const char c : password) typable = typable && static_cast<unsigned char>(c) > ' ';
  std::vector<std::string> words = form.words;
  for (std::string& word : words) {
    if (word == "=") word = typable ? password : "UNTYPABLE";
  }
  return words;
}

bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static fuzz::Workspace workspace;
  const CommandForm& form = kForms[data[0] % std::size(kForms)];
  const std::span<const std::uint8_t> archive(data + 1, size - 1);

  const fuzz::Snapshot baseline = {{"work", "<dir>"}, {"work/A.QVP", fuzz::AsText(archive)}, {"work/OUT", "<dir>"}};
  workspace.Restore(baseline);
  workspace.Write("A.QVP", archive);
  std::filesystem::create_directory(workspace.Work() / "OUT");

  const fuzz::InFolder inside(workspace.Work());
  // A short archive leaves the rest zero, as the program reads it.
  const format::ReadFields header = format::ReadHeader(format::Version::V206, archive);
  const std::string& storedName = header.fields.name;
  const std::string& password = header.fields.password;
  const std::string restoredName(format::RestoredName(storedName));
  const std::string prefix = form.intoOut ? "OUT/" : "";
  const std::optional<std::string> hostPath = platform::ResolveForCreate(prefix + restoredName);

  const fuzz::ProgramRun run = fuzz::RunQVPack(WordsOf(form, password));
  fuzz::ShowOnFailure(run.console);
  const std::vector<std::string> changed = fuzz::NewOrChanged(baseline, workspace.Take());

  QV_FUZZ_CHECK(run.exitCode == 0 || run.exitCode == 1);
  QV_FUZZ_CHECK(!fuzz::HasControlBytes(run.console));

  const bool sound = format::LooksSound(header) && !format::Refused(format::JudgeStoredName(storedName));
  const std::span<const std::uint8_t> stream = archive.subspan(std::min(archive.size(), kHeaderSize));
  const fuzz::Unpacked reference = fuzz::Unpack(engine::Revision::Current, stream);
  const bool intact =
      reference.outcome == engine::UnpackOutcome::Complete && reference.prefix == header.fields.originalSize;

  if (!sound) {
    QV_FUZZ_CHECK(run.exitCode == 1);
    QV_FUZZ_CHECK(EndsWith(run.console, "\xE2\x96\xA0 Corrupt Header!\n"));
  }
  if (!intact) QV_FUZZ_CHECK(run.exitCode == 1);

  if (run.exitCode == 1) {
    QV_FUZZ_CHECK(changed.empty());
  } else {
    QV_FUZZ_CHECK(sound && intact);
    QV_FUZZ_CHECK(hostPath.has_value());
    QV_FUZZ_CHECK(EndsWith(run.console, "\rUncompressed: 100.00%\n"));
    const std::string expected = (std::filesystem::path("work") / *hostPath).lexically_normal().generic_string();
    QV_FUZZ_CHECK(changed == std::vector<std::string>{expected});
    QV_FUZZ_CHECK(workspace.Take().at(expected) == fuzz::AsText(reference.output));
  }

  // Nothing stands in the way of an unprotected, sound, intact archive but
  // a name that is the archive itself or the folder OUT.
  const bool collides = !form.intoOut && (fuzz::SameNameIgnoringCase(restoredName, "A.QVP") ||
                                          fuzz::SameNameIgnoringCase(restoredName, "OUT"));
  if (sound && intact && !platform::GreaterThanBlank(password) && !collides) QV_FUZZ_CHECK(run.exitCode == 0);
  return 0;
}
