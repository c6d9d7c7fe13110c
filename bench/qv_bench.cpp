// qv_bench: packs and unpacks every file of a directory in memory and
// prints, per file, its size, its coded size and the pack and unpack speed.
//
// Usage: qv_bench [directory]   (default: the shared benchmark corpus)
//
// Each file is coded by the current engine revision over the in-memory
// host, with a fresh engine per run (the state of one program run) and the
// console captured and thrown away.  Every run is timed and the best of
// several is kept, so a stray scheduling hiccup does not set the figure;
// each file runs for at least a fixed minimum time.  The unpacked bytes are
// compared with the original, so a figure is never reported for a wrong
// result.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/drivers.h"
#include "engine/engine.h"
#include "engine/memory_channels.h"
#include "platform/console.h"

namespace {

using qv::engine::Engine;
using qv::engine::MemoryChannels;
using qv::engine::Revision;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr double MinimumSeconds = 0.5;
constexpr int MinimumRuns = 3;

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Bytes PackOnce(const Bytes& input) {
  auto engine = std::make_unique<Engine>();
  std::string discarded;
  qv::platform::Console console(&discarded);
  MemoryChannels host(engine->channels, input);
  qv::engine::PackStream<Revision::Current>(*engine, console, "BENCH", static_cast<std::int32_t>(input.size()));
  host.Finish();
  return host.Output();
}

Bytes UnpackOnce(const Bytes& stream, bool& complete) {
  auto engine = std::make_unique<Engine>();
  std::string discarded;
  qv::platform::Console console(&discarded);
  MemoryChannels host(engine->channels, stream);
  const auto outcome = qv::engine::UnpackStream<Revision::Current>(*engine, console, "BENCH");
  host.Finish();
  complete = outcome == qv::engine::UnpackOutcome::Complete || outcome == qv::engine::UnpackOutcome::Empty;
  return host.Output();
}

// Best time of one call of `run`, in seconds.
template <typename Run>
double BestSeconds(Run run) {
  double best = 1e30;
  double total = 0;
  for (int runs = 0; runs < MinimumRuns || total < MinimumSeconds; ++runs) {
    const auto start = Clock::now();
    run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::min(best, seconds);
    total += seconds;
  }
  return best;
}

double MegabytesPerSecond(std::size_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path directory = argc > 1 ? argv[1] : QV_DEFAULT_CORPUS;
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
  }
  if (error || files.empty()) {
    std::fprintf(stderr, "qv_bench: no files in %s\n", directory.string().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());

  std::printf("%-20s %10s %10s %7s %10s %10s\n", "file", "size", "coded", "ratio", "pack MB/s", "unpack MB/s");
  std::size_t totalIn = 0;
  std::size_t totalOut = 0;
  double totalPack = 0;
  double totalUnpack = 0;
  bool allRight = true;
  for (const auto& path : files) {
    const Bytes input = ReadFile(path);
    const Bytes stream = PackOnce(input);
    bool complete = false;
    const bool right = UnpackOnce(stream, complete) == input && complete;
    allRight = allRight && right;
    const double pack = BestSeconds([&] { PackOnce(input); });
    const double unpack = BestSeconds([&] { UnpackOnce(stream, complete); });
    totalIn += input.size();
    totalOut += stream.size();
    totalPack += pack;
    totalUnpack += unpack;
    std::printf("%-20s %10zu %10zu %6.1f%% %10.2f %10.2f%s\n", path.filename().string().c_str(), input.size(),
                stream.size(), input.empty() ? 0.0 : 100.0 * static_cast<double>(stream.size()) / input.size(),
                MegabytesPerSecond(input.size(), pack), MegabytesPerSecond(input.size(), unpack),
                right ? "" : "  ROUND TRIP FAILED");
  }
  std::printf("%-20s %10zu %10zu %6.1f%% %10.2f %10.2f\n", "total", totalIn, totalOut,
              totalIn == 0 ? 0.0 : 100.0 * static_cast<double>(totalOut) / totalIn,
              MegabytesPerSecond(totalIn, totalPack), MegabytesPerSecond(totalIn, totalUnpack));
  return allRight ? 0 : 1;
}
