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
#include "engine/memory_channels.h"
#include "format/headers.h"
#include "format/scrambler.h"
#include "pack/qvpack.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text.h"

namespace qv::fuzz {

namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("scratch file written", __FILE__, __LINE__);
}

}  // namespace

Workspace::Workspace() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qv-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) Fail("scratch folder created", __FILE__, __LINE__);
  base_ = pattern;
  work_ = base_ / "work";
  fs::create_directory(work_);
}

Workspace::~Workspace() {
  std::error_code ignored;
  fs::remove_all(base_, ignored);
}

InFolder::InFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }

InFolder::~InFolder() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

void Workspace::Write(const std::string& name, std::span<const std::uint8_t> bytes) const {
  WriteWhole(work_ / name, AsText(bytes));
}

Snapshot Workspace::Take() const {
  Snapshot snapshot;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(base_)) {
    const std::string name = fs::relative(entry.path(), base_).generic_string();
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
  for (const auto& [name, content] : Take()) {
    const auto kept = baseline.find(name);
    const fs::path path = base_ / name;
    std::error_code ignored;
    if (kept == baseline.end()) {
      fs::remove_all(path, ignored);
    } else if (kept->second != content) {
      fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ignored);
      WriteWhole(path, kept->second);
    }
  }
}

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
  platform::Console console(&run.console);
  run.exitCode = pack::RunQVPack(platform::Arguments::FromWords(words), console);
  console.Flush();
  return run;
}

ProgramRun RunConverter(Converter converter, const std::vector<std::string>& words) {
  ProgramRun run;
  platform::Console console(&run.console);
  const platform::Arguments args = platform::Arguments::FromWords(words);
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
  return converter == Converter::ToVersion206 ? convert::ToVersion206::OldHeader::Size
                                              : convert::ToVersion204B::OldHeader::Size;
}

namespace {

template <engine::Revision R>
Unpacked UnpackWith(std::span<const std::uint8_t> stream, std::size_t blockBytes) {
  Unpacked run;
  const auto engine = std::make_unique<engine::Engine>();
  platform::Console console(&run.console);
  engine::MemoryChannels host(engine->channels, stream, blockBytes);
  run.outcome = engine::UnpackStream<R>(*engine, host::ConsoleSink(console), "FUZZ.BIN");
  host.Finish();
  run.prefix = engine->BytesIn;
  run.produced = engine->Produced;
  run.output = host.Output();
  run.delivered = host.Delivered();
  run.readsAtEnd = engine->channels.input.readsAtEnd;
  return run;
}

template <engine::Revision R>
Packed PackWith(std::span<const std::uint8_t> data, std::size_t blockBytes) {
  Packed run;
  const auto engine = std::make_unique<engine::Engine>();
  platform::Console console(&run.console);
  engine::MemoryChannels host(engine->channels, data, blockBytes);
  run.outcome = engine::PackStream<R>(*engine, host::ConsoleSink(console), "FUZZ.BIN", static_cast<std::int32_t>(data.size()));
  host.Finish();
  run.stream = host.Output();
  run.bytesIn = engine->BytesIn;
  return run;
}

}  // namespace

Unpacked Unpack(engine::Revision revision, std::span<const std::uint8_t> stream, std::size_t blockBytes) {
  return revision == engine::Revision::Current ? UnpackWith<engine::Revision::Current>(stream, blockBytes)
                                               : UnpackWith<engine::Revision::Earlier>(stream, blockBytes);
}

Packed Pack(engine::Revision revision, std::span<const std::uint8_t> data, std::size_t blockBytes) {
  return revision == engine::Revision::Current ? PackWith<engine::Revision::Current>(data, blockBytes)
                                               : PackWith<engine::Revision::Earlier>(data, blockBytes);
}

namespace {

template <class Header>
Bytes Join(const Header& header, std::span<const std::uint8_t> stream) {
  Bytes archive(header.bytes.begin(), header.bytes.end());
  archive.insert(archive.end(), stream.begin(), stream.end());
  return archive;
}

struct Lcg {
  std::uint32_t state;
  std::uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

}  // namespace

Bytes Archive206(std::string_view storedName, std::string_view password, std::span<const std::uint8_t> data) {
  format::Header206 header;
  header.Set(format::Header206::Signature, format::Header206::SignatureText);
  header.Set(format::Header206::FileName, storedName);
  header.Set(format::Header206::Password, password);
  header.SetAttributes(platform::AttrArchive);
  header.SetTimeStamp(0x5A2B6C3Du);  // 2025-01-11 13:33:58
  header.SetOriginalSize(static_cast<std::int32_t>(data.size()));
  format::ScrambleNames(header, format::ScrambleKey());
  return Join(header, Pack(engine::Revision::Current, data).stream);
}

Bytes Archive204B(std::string_view storedName, std::span<const std::uint8_t> data) {
  format::Header204B header;
  header.Set(format::Header204B::Signature, format::Header204B::SignatureText);
  header.Set(format::Header204B::FileName, storedName);
  header.SetOriginalSize(static_cast<std::int32_t>(data.size()));
  return Join(header, Pack(engine::Revision::Earlier, data).stream);
}

Bytes Archive204(std::string_view storedName, std::span<const std::uint8_t> data) {
  format::Header204 header;
  header.Set(format::Header204::FileName, storedName);
  header.SetU32(13, 0x55AA55AAu);
  return Join(header, Pack(engine::Revision::Earlier, data).stream);
}

Bytes WordText(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"archive", "header", "stream", "window", "match", "symbol", "offset",
                                       "ring",    "tree",   "byte",   "block",  "code",  "kelpie", "collie"};
  Lcg random{seed};
  std::string text;
  while (text.size() < size) {
    text += kWords[random.Next() % std::size(kWords)];
    text += (random.Next() % 9 == 0) ? ".\r\n" : " ";
  }
  text.resize(size);
  return Bytes(text.begin(), text.end());
}

Bytes Noise(std::size_t size, std::uint32_t seed) {
  Lcg random{seed};
  Bytes bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random.Next());
  return bytes;
}

bool HasControlBytes(std::string_view console) {
  for (const char c : console) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != '\r' && byte != '\n') || byte == 0x7F) return true;
  }
  return false;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (platform::UpperCase(a[i]) != platform::UpperCase(b[i])) return false;
  }
  return true;
}

namespace {
std::string& FailureNote() {
  static std::string note;
  return note;
}
}  // namespace

void ShowOnFailure(std::string text) { FailureNote() = std::move(text); }

void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  if (!FailureNote().empty()) std::fprintf(stderr, "--- console of the run ---\n%s\n---\n", FailureNote().c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace qv::fuzz
