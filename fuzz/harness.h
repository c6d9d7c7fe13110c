// Runs of the programs' own code on untrusted bytes, for the fuzz targets
// and the fault-class tests.
//
// The programs work on the current directory, so a Workspace makes a
// scratch folder base/work/, in which a run happens while an InFolder
// guard holds work/ as the current directory, and tells afterwards what the
// run left anywhere below base/ (a run that escapes work/ shows up there).
// The guard gives the current directory back, so that relative paths of the
// caller (libFuzzer's corpus and crash files) keep their meaning.
// QVPack and the converters run in-process, through the same entries as
// their main() (RunQVPack, RunConverter), with a console that captures the
// exact bytes.  The in-memory pack and unpack give the reference that a
// program's output must agree with: they run the same drivers over
// MemoryChannels, which also tell how many input bytes were delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/channels.h"
#include "engine/drivers.h"
#include "tests/support/memory_coding.h"
#include "tests/support/scratch_dir.h"

namespace qv::fuzz {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string AsText(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Every entry below a folder by relative path: a file's bytes, "<dir>" for
// a directory, "<link>" for a symbolic link.
using Snapshot = std::map<std::string, std::string>;

class Workspace {
 public:
  // Makes base/work/ under $TMPDIR (or /tmp); base/ goes with everything
  // in it when the workspace goes.
  Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::filesystem::path& Base() const { return scratch_.Path(); }
  const std::filesystem::path& Work() const { return work_; }

  void Write(const std::string& name, std::span<const std::uint8_t> bytes) const;
  // Everything below base/ ("work/..." for what lies in work/).
  Snapshot Take() const;
  // Brings base/ back to `baseline`: removes what is not in it and rewrites
  // what differs, so the next run starts from the same folder.
  void Restore(const Snapshot& baseline) const;

 private:
  test::ScratchDir scratch_;
  std::filesystem::path base_;
  std::filesystem::path work_;
};

// Makes a folder the current directory for its lifetime.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder);
  ~InFolder();
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// The entries of `after` that are not in `before`, or differ from it.
std::vector<std::string> NewOrChanged(const Snapshot& before, const Snapshot& after);

struct ProgramRun {
  int exitCode = -1;
  std::string console;  // UTF-8, exactly as the terminal would get it
};

// CP437 words, as the programs' argument splitting leaves them.  Both run
// in the current directory.
ProgramRun RunQVPack(const std::vector<std::string>& words);

enum class Converter { ToVersion206, ToVersion204B };
ProgramRun RunConverter(Converter converter, const std::vector<std::string>& words);
// The engine revision and old header size of a converter.
engine::Revision RevisionOf(Converter converter);
std::size_t OldHeaderSize(Converter converter);

// In-memory runs of the drivers (tests/support/memory_coding.h), with the
// console captured and "FUZZ.BIN" as the shown name.
using Unpacked = test::UnpackedInMemory;
using Packed = test::PackedInMemory;

// The unpack driver over an in-memory stream, refilled `blockBytes` at a time.
Unpacked Unpack(engine::Revision revision, std::span<const std::uint8_t> stream,
                std::size_t blockBytes = engine::BlockSize);

// The pack driver over in-memory data (the size prefix is the data's size).
Packed Pack(engine::Revision revision, std::span<const std::uint8_t> data, std::size_t blockBytes = engine::BlockSize);

// Archives built from their parts as the programs write them: the header
// (2.06: attribute word 32, a fixed date and time), then the stream that the
// pack driver makes of `data`.  No program writes 2.04 archives; the four
// bytes after a 2.04 name, which nothing reads, hold a marker here.
Bytes Archive206(std::string_view storedName, std::string_view password, std::span<const std::uint8_t> data);
Bytes Archive204B(std::string_view storedName, std::span<const std::uint8_t> data);
Bytes Archive204(std::string_view storedName, std::span<const std::uint8_t> data);

// Text-like bytes from a small vocabulary (many matches), and noise.
Bytes WordText(std::size_t size, std::uint32_t seed);
Bytes Noise(std::size_t size, std::uint32_t seed);

// Whether console text holds a control byte other than the carriage return
// and line end that the programs write themselves.
bool HasControlBytes(std::string_view console);

// ASCII case-insensitive equality, as the programs look names up.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// Text that Fail shows with a broken invariant (the run's console output).
void ShowOnFailure(std::string text);

// Reports a broken invariant and aborts, which the fuzzer records as a
// finding (and a replay of the corpus as a failed test).
[[noreturn]] void Fail(const char* condition, const char* file, int line);

}  // namespace qv::fuzz

#define QV_FUZZ_CHECK(condition) ((condition) ? static_cast<void>(0) : ::qv::fuzz::Fail(#condition, __FILE__, __LINE__))
