// qv_bench: the engine's in-process throughput, memory to memory.
//
// Packs and unpacks each input through the byte channels of the in-memory
// host (the same GetByte/PutByte paths and 10240-byte blocks the programs
// use, without files or a console) and prints, per input, its size, its
// coded size and the pack and unpack speed in input megabytes (10^6 bytes)
// per second.  Each figure is the median of several timed runs, and every
// file gets at least a minimum total time, so one scheduling hiccup does
// not set it.  Every run starts from a fresh engine (the state of one
// program run).  The unpacked bytes are compared with the input, so a
// figure is never reported for a wrong result.
//
// Usage:
//   qv_bench [--runs N] [--threads T] [--block B] [--step S] [--tsv] [--no-all] [path...]
//     path      a file, or a directory whose files (README.md aside) are
//               taken in name order; default: tests/data/corpus
//     --runs N  timed runs per figure, at least (default 5)
//     --threads T  pack with the match finder on T worker threads
//               (parallel/parallel_pack.h; default 1: the single-thread driver;
//               0: every core); the stream is checked against one thread's
//     --block B  input positions per block of the parallel pack (its rings
//               hold two blocks)
//     --step S   positions a lane of the parallel pack runs between
//               publications of its progress
//     --tsv     tab-separated rows for scripts instead of the table
//     --no-all  no closing row for all inputs concatenated
//   When built with zlib (QV_BENCH_ZLIB), each row also times zlib's
//   inflate of the input deflated at level 6 (gzip format), memory to
//   memory, in turns with the unpack: the last columns.
//   qv_bench --profile pack|unpack [--repeat N] file
//     one untimed pack or unpack, N times, for a profiler (callgrind, perf):
//     only the chosen direction runs inside the repeated loop.
//   qv_bench --profile code [--repeat N] file
//     the parallel pack's coder alone: the matches of the whole file are
//     found once (one lane holding every tree), then only the coder runs,
//     N times; it prints the median and the least time per token of those
//     runs, and fails unless the stream is the pack's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/drivers.h"
#include "engine/engine.h"
#include "engine/lane_finder.h"
#include "engine/memory_channels.h"
#include "parallel/parallel_pack.h"
#include "platform/console.h"

#if QV_BENCH_ZLIB
#include <zlib.h>
#endif

namespace {

using qv::engine::Engine;
using qv::engine::MemoryChannels;
using qv::engine::Revision;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr double MinimumSeconds = 0.3;

// How packing runs: threads 1 is the single-thread driver.
qv::parallel::PackSettings packSettings;

struct Input {
  std::string name;
  Bytes bytes;
};

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Bytes PackOnce(const Bytes& input) {
  auto engine = std::make_unique<Engine>();
  MemoryChannels host(engine->channels, input);
  if (packSettings.threads > 1) {
    qv::parallel::PackParallel(*engine, static_cast<std::int32_t>(input.size()), packSettings);
  } else {
    qv::engine::PackStream<Revision::Current>(*engine, qv::engine::SilentSink, "BENCH",
                                              static_cast<std::int32_t>(input.size()));
  }
  host.Finish();
  return host.Output();
}

Bytes UnpackOnce(const Bytes& stream, bool& complete) {
  auto engine = std::make_unique<Engine>();
  MemoryChannels host(engine->channels, stream);
  const auto outcome = qv::engine::UnpackStream<Revision::Current>(*engine, qv::engine::SilentSink, "BENCH");
  host.Finish();
  complete = outcome == qv::engine::UnpackOutcome::Complete || outcome == qv::engine::UnpackOutcome::Empty;
  return host.Output();
}

#if QV_BENCH_ZLIB
// zlib's deflate at level 6 in the gzip format, as `gzip -6` writes it.
Bytes Deflate6(const Bytes& input) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, static_cast<uLong>(input.size())));
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// zlib's inflate into a buffer of the known size, memory to memory.
Bytes Inflate(const Bytes& packed, std::size_t size) {
  z_stream z{};
  inflateInit2(&z, 31);
  Bytes out(size);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}
#endif

// Median time of one call of `run`, in seconds, over at least `runs` runs
// and MinimumSeconds in all.
template <typename Run>
double MedianSeconds(int runs, Run run) {
  std::vector<double> times;
  double total = 0;
  while (static_cast<int>(times.size()) < runs || total < MinimumSeconds) {
    const auto start = Clock::now();
    run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    times.push_back(seconds);
    total += seconds;
  }
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

double MegabytesPerSecond(std::size_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
}

bool CollectInputs(const std::vector<std::string>& paths, std::vector<Input>& inputs) {
  for (const std::string& path : paths) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        if (entry.is_regular_file() && entry.path().filename() != "README.md") files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& file : files) inputs.push_back({file.filename().string(), ReadFile(file)});
    } else if (std::filesystem::is_regular_file(path, error)) {
      inputs.push_back({std::filesystem::path(path).filename().string(), ReadFile(path)});
    } else {
      std::fprintf(stderr, "qv_bench: no such file or directory: %s\n", path.c_str());
      return false;
    }
  }
  return !inputs.empty();
}

struct Row {
  std::string name;
  std::size_t size = 0;
  std::size_t coded = 0;
  double packSeconds = 0;
  double unpackSeconds = 0;
  bool right = false;
  // zlib at level 6, when the bench is built with it: coded size and the
  // inflate time, taken in turns with the unpack.
  std::size_t deflated = 0;
  double inflateSeconds = 0;
};

// Medians of two runs taken in turns, so a disturbance hits both alike.
template <typename First, typename Second>
std::pair<double, double> MedianSecondsInTurns(int runs, First first, Second second) {
  std::vector<double> a, b;
  double total = 0;
  while (static_cast<int>(a.size()) < runs || total < 2 * MinimumSeconds) {
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = Clock::now();
      turn == 0 ? first() : second();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      (turn == 0 ? a : b).push_back(seconds);
      total += seconds;
    }
  }
  auto median = [](std::vector<double>& times) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  };
  return {median(a), median(b)};
}

Row Measure(const Input& input, int runs) {
  Row row;
  row.name = input.name;
  row.size = input.bytes.size();
  const Bytes stream = PackOnce(input.bytes);
  row.coded = stream.size();
  bool complete = false;
  row.right = UnpackOnce(stream, complete) == input.bytes && complete;
  if (packSettings.threads > 1) {  // the parallel pack writes one thread's stream
    const unsigned threads = packSettings.threads;
    packSettings.threads = 1;
    row.right = row.right && PackOnce(input.bytes) == stream;
    packSettings.threads = threads;
  }
  row.packSeconds = MedianSeconds(runs, [&] { PackOnce(input.bytes); });
#if QV_BENCH_ZLIB
  const Bytes deflated = Deflate6(input.bytes);
  row.deflated = deflated.size();
  row.right = row.right && Inflate(deflated, input.bytes.size()) == input.bytes;
  std::tie(row.unpackSeconds, row.inflateSeconds) = MedianSecondsInTurns(
      runs, [&] { UnpackOnce(stream, complete); }, [&] { Inflate(deflated, input.bytes.size()); });
#else
  row.unpackSeconds = MedianSeconds(runs, [&] { UnpackOnce(stream, complete); });
#endif
  return row;
}

void PrintRow(const Row& row, bool tsv) {
  const double share = row.size == 0 ? 0.0 : 100.0 * static_cast<double>(row.coded) / static_cast<double>(row.size);
  if (tsv) {
    std::printf("%s\t%zu\t%zu\t%.6f\t%.6f\t%s", row.name.c_str(), row.size, row.coded, row.packSeconds,
                row.unpackSeconds, row.right ? "ok" : "FAILED");
    if (row.deflated != 0) std::printf("\t%zu\t%.6f", row.deflated, row.inflateSeconds);
    std::printf("\n");
  } else {
    std::printf("%-20s %10zu %10zu %6.1f%% %10.2f %11.2f", row.name.c_str(), row.size, row.coded, share,
                MegabytesPerSecond(row.size, row.packSeconds), MegabytesPerSecond(row.size, row.unpackSeconds));
    if (row.deflated != 0) std::printf(" %12.2f", MegabytesPerSecond(row.size, row.inflateSeconds));
    std::printf("%s\n", row.right ? "" : "  ROUND TRIP FAILED");
  }
}

int Profile(std::string_view direction, long repeat, const std::string& path) {
  const Bytes input = ReadFile(path);
  const Bytes stream = PackOnce(input);
  bool complete = false;
  std::size_t check = 0;
  for (long i = 0; i < repeat; ++i) {
    check += direction == "pack" ? PackOnce(input).size() : UnpackOnce(stream, complete).size();
  }
  std::printf("%s %s x%ld: %zu bytes\n", std::string(direction).c_str(), path.c_str(), repeat, check);
  return 0;
}

// The input by stream position (the window's blanks first) and the match of
// every position, as the parallel pack's rings would hold them, whole.
struct FoundMatches {
  Bytes bytes;
  std::vector<qv::engine::LaneMatch> entries;
  std::uint64_t mask = 0;
  std::int64_t end = 0;
};

FoundMatches FindAllMatches(const Bytes& input) {
  using namespace qv::engine;
  FoundMatches found;
  found.end = FirstInputPosition + static_cast<std::int64_t>(input.size());
  std::size_t size = 1;
  while (size < static_cast<std::size_t>(found.end) + RingSize) size *= 2;
  found.mask = size - 1;
  found.bytes.assign(size, 32);
  std::copy(input.begin(), input.end(), found.bytes.begin() + FirstInputPosition);
  found.entries.assign(size, NoLaneMatch);
  const LanePlan plan = PlanLanes({}, 1);
  const InputView view{found.bytes.data(), found.mask};
  auto finder = std::make_unique<MatchFinder>();
  StartLane(*finder, plan, 0, view);
  RunLane(*finder, plan, 0, view, FirstInputPosition, found.end, found.end,
          MatchRing{found.entries.data(), found.mask});
  return found;
}

// Codes every token of `found` on a fresh engine; returns the stream after
// its size prefix.
Bytes CodeAll(FoundMatches& found) {
  using namespace qv::engine;
  auto engine = std::make_unique<Engine>();
  MemoryChannels host(engine->channels, {});
  ResetModel(engine->model);
  TokenCursor cursor{FirstInputPosition, found.end};
  const MatchRing matches{found.entries.data(), found.mask};
  const InputView view{found.bytes.data(), found.mask};
  // In pieces, as the pipeline codes behind its slowest lane.
  constexpr std::int64_t Piece = 1 << 16;
  while (cursor.next < found.end) CodeTokens(*engine, cursor, matches, view, std::min(found.end, cursor.next + Piece));
  FlushBits(engine->writer, engine->channels.output);
  host.Finish();
  return host.Output();
}

int ProfileCoder(long repeat, const std::string& path) {
  const Bytes input = ReadFile(path);
  if (input.size() < static_cast<std::size_t>(qv::engine::ShortestLaneInput)) {
    std::fprintf(stderr, "qv_bench: the coder's profile needs at least %lld bytes\n",
                 static_cast<long long>(qv::engine::ShortestLaneInput));
    return 1;
  }
  const Bytes stream = PackOnce(input);
  FoundMatches found = FindAllMatches(input);
  const Bytes coded = CodeAll(found);
  if (!std::equal(coded.begin(), coded.end(), stream.begin() + 4, stream.end()) || coded.size() + 4 != stream.size()) {
    std::fprintf(stderr, "qv_bench: the coder's stream differs from the pack's\n");
    return 1;
  }
  std::size_t tokens = 0;
  for (std::int64_t i = qv::engine::FirstInputPosition; i < found.end;) {
    const qv::engine::LaneMatch match = found.entries[static_cast<std::size_t>(i) & found.mask];
    ++tokens;
    if (match == qv::engine::NoLaneMatch) {
      ++i;
      continue;
    }
    // The length as the coder counts it, from the input.
    const auto source = i - (match & 0xFFF) - 1;
    std::int64_t n = 0;
    const std::int64_t most = std::min<std::int64_t>(qv::engine::LookAhead, found.end - i);
    while (n < most && found.bytes[static_cast<std::size_t>(i + n) & found.mask] ==
                           found.bytes[static_cast<std::size_t>(source + n) & found.mask])
      ++n;
    i += std::max<std::int64_t>(1, n <= qv::engine::MatchThreshold ? 1 : n);
  }
  std::vector<double> times;
  for (long i = 0; i < repeat; ++i) {
    const auto start = Clock::now();
    CodeAll(found);
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("code %s x%ld: %zu tokens, median %.3f ms, %.2f ns per token, %.1f MB/s (fastest %.2f ns per token)\n",
              path.c_str(), repeat, tokens, median * 1e3, median * 1e9 / static_cast<double>(tokens),
              MegabytesPerSecond(input.size(), median), times.front() * 1e9 / static_cast<double>(tokens));
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: qv_bench [--runs N] [--threads T] [--block B] [--step S] [--tsv] [--no-all] [path...]\n"
               "       qv_bench --profile pack|unpack|code [--repeat N] file\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool tsv = false;
  bool all = true;
  std::string profile;
  long repeat = 1;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--threads" && i + 1 < argc) {
      const int threads = std::atoi(argv[++i]);
      packSettings.threads =
          threads > 0 ? static_cast<unsigned>(threads) : std::max(1u, std::thread::hardware_concurrency());
    } else if (arg == "--block" && i + 1 < argc) {
      packSettings.blockBytes = static_cast<std::size_t>(std::max(1L, std::atol(argv[++i])));
    } else if (arg == "--step" && i + 1 < argc) {
      packSettings.stepBytes = static_cast<std::size_t>(std::max(1L, std::atol(argv[++i])));
    } else if (arg == "--tsv") {
      tsv = true;
    } else if (arg == "--no-all") {
      all = false;
    } else if (arg == "--profile" && i + 1 < argc) {
      profile = argv[++i];
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1L, std::atol(argv[++i]));
    } else if (arg.starts_with("--")) {
      return Usage();
    } else {
      paths.emplace_back(arg);
    }
  }
  if (!profile.empty()) {
    if ((profile != "pack" && profile != "unpack" && profile != "code") || paths.size() != 1) return Usage();
    return profile == "code" ? ProfileCoder(repeat, paths[0]) : Profile(profile, repeat, paths[0]);
  }
  if (paths.empty()) paths.emplace_back(QV_DEFAULT_CORPUS);

  std::vector<Input> inputs;
  if (!CollectInputs(paths, inputs)) {
    std::fprintf(stderr, "qv_bench: no input files\n");
    return 1;
  }
  if (all && inputs.size() > 1) {
    Input concatenated{"all", {}};
    for (const Input& input : inputs) {
      concatenated.bytes.insert(concatenated.bytes.end(), input.bytes.begin(), input.bytes.end());
    }
    inputs.push_back(std::move(concatenated));
  }

  std::fprintf(stderr, "qv_bench: pack on %u thread(s), %u cores\n", packSettings.threads,
               std::thread::hardware_concurrency());
  if (tsv) {
    std::printf("file\tsize\tcoded\tpack_seconds\tunpack_seconds\tround_trip%s\n",
                QV_BENCH_ZLIB ? "\tdeflate6_bytes\tinflate_seconds" : "");
  } else {
    std::printf("%-20s %10s %10s %7s %10s %11s%s\n", "file", "size", "coded", "share", "pack MB/s", "unpack MB/s",
                QV_BENCH_ZLIB ? " inflate MB/s" : "");
  }
  bool allRight = true;
  for (const Input& input : inputs) {
    const Row row = Measure(input, runs);
    allRight = allRight && row.right;
    PrintRow(row, tsv);
    std::fflush(stdout);
  }
  return allRight ? 0 : 1;
}
