/*
 * Builds old archives in memory for the converter tests, and supplies repeatable input bytes and
 * directory snapshots to compare. A test packs its data with CodedStreamOf, then passes the stream
 * to Archive204 or Archive204B, which puts a header in front and leaves the stream unchanged. Each
 * generator call seeds its own sequence, so equal arguments give equal bytes.
 */
#include "tests/convert/archives.h"

#include <memory>
#include <span>

#include "engine/drivers.h"
#include "engine/engine.h"
#include "engine/memory_channels.h"
#include "tests/support/run_program.h"

namespace qv::test {

namespace fs = std::filesystem;

std::string CodedStreamOf(std::string_view data) {
  // A new engine per call keeps coder state from carrying over between streams.
  auto engine = std::make_unique<engine::Engine>();
  const std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  engine::MemoryChannels channels(engine->channels, input);
  engine::PackStream<engine::Revision::Current>(*engine, engine::SilentSink, "", static_cast<std::int32_t>(data.size()));
  channels.Finish();
  return std::string(channels.Output().begin(), channels.Output().end());
}

namespace {

// Length byte, then the name padded with zeros to 12: "DATA.TXT" gives 8, its 8 characters and 4
// zeros. Names must fit in 12, since the length byte is not cut with the copy.
std::string NameField(std::string_view storedName) {
  std::string field(13, '\0');
  field[0] = static_cast<char>(storedName.size());
  storedName.copy(field.data() + 1, 12);
  return field;
}

}  // namespace

std::string Archive204(std::string_view storedName, std::string_view stream) {
  return NameField(storedName) + "\xAA\x55\xAA\x55" + std::string(stream);
}

std::string Archive204B(std::string_view storedName, std::string_view stream) {
  // OriginalSize repeats the prefix (4 zero bytes when the stream has none).
  const std::string size = stream.size() >= 4 ? std::string(stream.substr(0, 4)) : std::string(4, '\0');
  // The header takes 3 + 13 + 4 = 20 bytes, with the size at offset 16.
  return std::string("\x02QV", 3) + NameField(storedName) + size + std::string(stream);
}

namespace {

struct Lcg {
  std::uint32_t state;
  std::uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    // Drops the low 8 bits, which repeat with short periods when the modulus is a power of two.
    return state >> 8;
  }
};

}  // namespace

std::string NoiseBytes(std::size_t count, std::uint32_t seed) {
  Lcg random{seed};
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random.Next());
  if (!bytes.empty() && bytes[0] == ' ') bytes[0] = 'N';
  return bytes;
}

std::string WordBytes(std::size_t count, std::uint32_t seed) {
  static const char* const kWords[] = {"archive", "header", "stream", "window", "match", "symbol",
                                       "offset",  "ring",   "tree",   "byte",   "block", "code"};
  Lcg random{seed};
  std::string text;
  while (text.size() < count) {
    text += kWords[random.Next() % std::size(kWords)];
    text += (random.Next() % 9 == 0) ? ".\r\n" : " ";
  }
  // The loop stops at or past count, so the last word may be cut.
  text.resize(count);
  return text;
}

Snapshot TakeSnapshot(const fs::path& dir) {
  Snapshot snapshot;
  // Visiting order doesn't matter, as the map sorts by path.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    const std::string relative = fs::relative(entry.path(), dir).string();
    snapshot[relative] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
  }
  return snapshot;
}

std::string ShortName(const std::string& fileName) {
  // Splits at the first dot, so "x.tar.gz" becomes "X.TAR".
  const std::size_t dot = fileName.find('.');
  std::string base = fileName.substr(0, dot).substr(0, 8);
  std::string ext = dot == std::string::npos ? "" : fileName.substr(dot + 1).substr(0, 3);
  std::string name = ext.empty() ? base : base + "." + ext;
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace qv::test
