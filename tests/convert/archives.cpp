#include "tests/convert/archives.h"

#include "tests/support/bytes.h"
#include "tests/support/run_program.h"

namespace qv::test {

namespace fs = std::filesystem;

std::string NoiseBytes(std::size_t count, std::uint32_t seed) {
  std::string bytes = AsString(Noise(count, seed));
  if (!bytes.empty() && bytes[0] == ' ') bytes[0] = 'N';
  return bytes;
}

std::string WordBytes(std::size_t count, std::uint32_t seed) { return AsString(WordText(count, seed)); }

Snapshot TakeSnapshot(const fs::path& dir) {
  Snapshot snapshot;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    const std::string relative = fs::relative(entry.path(), dir).string();
    snapshot[relative] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
  }
  return snapshot;
}

std::string ShortName(const std::string& fileName) {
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
