// Workspace, in-process program runs and in-memory coding (see harness.h).
#include "fuzz/harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "convert/converters.h"
#include "convert/two_phase_conversion.h"
#include "engine/engine.h"
#include "format/headers.h"
#include "pack/qvpack.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/dos_names.h"
#include "platform/text.h"
#include "tests/support/archive_builders.h"
#include "tests/support/bytes.h"

namespace qv::fuzz {

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the exact bytes, so snapshots compare reliably. A file that cannot be opened
// gives an empty string, because the iterator of an unopened stream is at its end from the start.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers opening and
  // writing.
  if (!out) Fail("scratch file written", __FILE__, __LINE__);
}

}  // namespace

// Each member is made from the one before it, so the class must keep declaring scratch_, base_ and
// work_ in this order.
Workspace::Workspace() : base_(scratch_.Path()), work_(base_ / "work") { fs::create_directory(work_); }

// The old folder is stored before the change. The current directory belongs to the whole process,
// so relative paths everywhere follow the guard while it lives.
InFolder::InFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }

InFolder::~InFolder() {
  // The error_code form does not report a failure by throwing, which in a destructor would end the
  // process.
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

void Workspace::Write(const std::string& name, std::span<const std::uint8_t> bytes) const {
  WriteWhole(work_ / name, AsText(bytes));
}

Snapshot Workspace::Take() const {
  Snapshot snapshot;
  // By default the iterator does not descend through links to directories, so a link is one entry
  // and what it points to stays out of the snapshot.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(base_)) {
    const std::string name = fs::relative(entry.path(), base_).generic_string();
    // symlink_status looks at the entry itself, where status would describe the link's target. The
    // link test comes first for the same reason.
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      snapshot[name] = "<link>";
    } else if (fs::is_directory(status)) {
      snapshot[name] = "<dir>";
    } else {
      snapshot[name] = ReadWhole(entry.path());
    }
  }
  return snapshot;
}

void Workspace::Restore(const Snapshot& baseline) const {
  // Take returns a finished map, so deleting entries inside the loop cannot disturb the iteration.
  for (const auto& [name, content] : Take()) {
    const auto kept = baseline.find(name);
    const fs::path path = base_ / name;
    std::error_code ignored;
    if (kept == baseline.end()) {
      // The map is sorted, so "work/SUB" comes before "work/SUB/X". Removing the folder takes its
      // content along, and the later call for X finds nothing to do.
      fs::remove_all(path, ignored);
    } else if (kept->second != content) {
      // A run may leave a file read-only. Without write permission the reopening could fail, and
      // WriteWhole would then abort the process through Fail.
      fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ignored);
      WriteWhole(path, kept->second);
    }
  }
}

// Names come out in the map's sorted order. An entry that is only in `before` is not reported, nor
// is a file rewritten with the same bytes.
std::vector<std::string> NewOrChanged(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> names;
  for (const auto& [name, content] : after) {
    const auto old = before.find(name);
    if (old == before.end() || old->second != content) names.push_back(name);
  }
  return names;
}

ProgramRun RunQVPack(const std::vector<std::string>& words) {
  ProgramRun run;
  // The console is given a pointer to run.console, so run is declared first and outlives it. Flush
  // comes before the result is handed back.
  platform::Console console(&run.console);
  run.exitCode = pack::RunQVPack(platform::Arguments::FromWords(words), console);
  console.Flush();
  return run;
}

ProgramRun RunConverter(Converter converter, const std::vector<std::string>& words) {
  ProgramRun run;
  platform::Console console(&run.console);
  const platform::Arguments args = platform::Arguments::FromWords(words);
  // The two converters are separate template instantiations, so the runtime value has to be turned
  // into a compile-time type here.
  run.exitCode = converter == Converter::ToVersion206 ? convert::RunConverter<convert::ToVersion206>(args, console)
                                                      : convert::RunConverter<convert::ToVersion204B>(args, console);
  console.Flush();
  return run;
}

engine::Revision RevisionOf(Converter converter) {
  return converter == Converter::ToVersion206 ? convert::ToVersion206::EngineRevision
                                              : convert::ToVersion204B::EngineRevision;
}

std::size_t OldHeaderSize(Converter converter) {
  // The size belongs to the version a converter reads: 20 bytes of 2.04B header for ToVersion206,
  // 17 bytes of 2.04 header for ToVersion204B.
  return format::HeaderSize(converter == Converter::ToVersion206 ? convert::ToVersion206::OldVersion
                                                                 : convert::ToVersion204B::OldVersion);
}

namespace {

test::CodingOptions FuzzCoding(std::size_t blockBytes) {
  test::CodingOptions options;
  options.blockBytes = blockBytes;
  options.captureConsole = true;
  options.name = "FUZZ.BIN";
  return options;
}

// Both conversions copy by range, so NUL bytes inside the data survive the trip through the
// string-based builders.
std::string AsString(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes FromString(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

Unpacked Unpack(engine::Revision revision, std::span<const std::uint8_t> stream, std::size_t blockBytes) {
  return test::UnpackInMemory(revision, stream, FuzzCoding(blockBytes));
}

Packed Pack(engine::Revision revision, std::span<const std::uint8_t> data, std::size_t blockBytes) {
  return test::PackInMemory(revision, data, FuzzCoding(blockBytes));
}

// The archive builders of the test support write the headers byte by byte;
// the 2.06 header carries attribute word 32 and 2025-01-11 13:33:58.
Bytes Archive206(std::string_view storedName, std::string_view password, std::span<const std::uint8_t> data) {
  test::Fields206 fields;
  fields.storedName = std::string(storedName);
  fields.password = std::string(password);
  fields.attributes = 32;
  // The high half 0x5A2B is the DOS date: 45 years after 1980, month 1, day 11. The low half
  // 0x6C3D is the time: hour 13, minute 33 and 29 units of two seconds.
  fields.timeStamp = 0x5A2B6C3Du;
  return FromString(test::Archive206(fields, AsString(Pack(engine::Revision::Current, data).stream)));
}

Bytes Archive204B(std::string_view storedName, std::span<const std::uint8_t> data) {
  return FromString(test::Archive204B(storedName, AsString(Pack(engine::Revision::Earlier, data).stream)));
}

// For the same data the coded stream equals that of Archive204B, since both use the Earlier
// revision. Only the header in front differs.
Bytes Archive204(std::string_view storedName, std::span<const std::uint8_t> data) {
  return FromString(test::Archive204(storedName, AsString(Pack(engine::Revision::Earlier, data).stream)));
}

Bytes WordText(std::size_t size, std::uint32_t seed) { return test::WordText(size, seed); }

Bytes Noise(std::size_t size, std::uint32_t seed) { return test::Noise(size, seed); }

bool HasControlBytes(std::string_view console) {
  for (const char c : console) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the `< 32` test
    // as control bytes. The cast prevents that.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != '\r' && byte != '\n') || byte == 0x7F) return true;
  }
  return false;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  // Equal lengths are what makes indexing b with a's positions valid below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (platform::UpperCase(a[i]) != platform::UpperCase(b[i])) return false;
  }
  return true;
}

namespace {
std::string& FailureNote() {
  // One note for the whole process, made on first use. ShowOnFailure replaces it, so Fail prints
  // the text of the latest call.
  static std::string note;
  return note;
}
}  // namespace

void ShowOnFailure(std::string text) { FailureNote() = std::move(text); }

void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  if (!FailureNote().empty()) std::fprintf(stderr, "--- console of the run ---\n%s\n---\n", FailureNote().c_str());
  // abort need not flush open streams, so the report is pushed out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace qv::fuzz
