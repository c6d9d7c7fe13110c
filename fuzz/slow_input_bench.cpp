// Benchmark of the slow inputs: how long the drivers take per byte on the
// crafted inputs of slow_inputs.h, next to ordinary ones.
//
//   qv_slow_input_bench [megabytes]           (default 4)
//   qv_slow_input_bench --check [megabytes]   (default 0.25)
//
// --check holds the slowest inputs to a hundred times the figures recorded
// below and exits with 1 when one is slower, 0 otherwise.  The margin
// covers sanitizer and unoptimised builds and a loaded machine; what it
// catches is a change of class: a walk of the Huffman tree or a tree
// descent of the match finder that grows with the window or the tree
// instead of staying bounded (a chain of equal strings in the match finder
// would pack a run of zeros some thousand times slower).  The recorded
// figures: RelWithDebInfo, g++ 12, on the development machine while it ran
// the fuzzers on 12 of its 15 cores.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "fuzz/harness.h"
#include "fuzz/slow_inputs.h"

namespace {

using namespace qv;

// Best of five, in nanoseconds per byte.
double NanosecondsPerByte(const std::function<void()>& run, std::size_t bytes) {
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / static_cast<double>(bytes));
  }
  return best;
}

void Report(const char* what, double nsPerByte, std::size_t bytes) {
  std::printf("%-34s %8.2f ns/byte  %8.1f ms per MiB  (%zu bytes)\n", what, nsPerByte, nsPerByte * 1048576 / 1e6,
              bytes);
}

// Recorded nanoseconds per byte of the slowest inputs.
struct Recorded {
  const char* name;
  double nsPerByte;
};
constexpr double kDeepestLiterals = 97.0;  // unpack; ordinary noise: 50.7
constexpr Recorded kPackRecords[] = {
    {"sawtooth", 390.4},  // the slowest shape
    {"counted runs", 247.2},
    {"de Bruijn", 163.4},
    {"zeros", 12.4},  // long runs: equal strings replace each other
};

// Whether a measurement stays within its bound (at least a second for the
// whole input); prints the verdict.
bool WithinBound(const char* what, double nsPerByte, double recorded, std::size_t bytes) {
  const double boundSeconds = std::max(1.0, 100 * recorded * static_cast<double>(bytes) / 1e9);
  const double seconds = nsPerByte * static_cast<double>(bytes) / 1e9;
  const bool within = seconds < boundSeconds;
  std::printf("%-34s %8.3f s  bound %6.1f s  %s\n", what, seconds, boundSeconds, within ? "ok" : "TOO SLOW");
  return within;
}

int Check(std::size_t size) {
  bool within = true;
  const fuzz::SlowBytes deepest = fuzz::DeepestLiteralStream(size);
  within &= WithinBound("unpack deepest literals",
                        NanosecondsPerByte([&] { fuzz::Unpack(engine::Revision::Current, deepest); }, size),
                        kDeepestLiterals, size);
  for (const Recorded& record : kPackRecords) {
    for (const fuzz::PackShape& shape : fuzz::PackShapes()) {
      if (std::string_view(shape.name) != record.name) continue;
      const fuzz::SlowBytes data = shape.make(size);
      within &= WithinBound(shape.name, NanosecondsPerByte([&] { fuzz::Pack(engine::Revision::Current, data); }, size),
                            record.nsPerByte, size);
    }
  }
  return within ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--check") == 0) {
    return Check(static_cast<std::size_t>((argc > 2 ? std::atof(argv[2]) : 0.25) * 1048576));
  }
  const std::size_t size = static_cast<std::size_t>((argc > 1 ? std::atof(argv[1]) : 4.0) * 1048576);

  std::printf("unpack, per output byte\n");
  const fuzz::SlowBytes deepest = fuzz::DeepestLiteralStream(size);
  Report("deepest literals (crafted)",
         NanosecondsPerByte([&] { fuzz::Unpack(engine::Revision::Current, deepest); }, size), size);
  for (const fuzz::PackShape& shape : fuzz::PackShapes()) {
    const fuzz::SlowBytes stream = fuzz::Pack(engine::Revision::Current, shape.make(size)).stream;
    Report(shape.name, NanosecondsPerByte([&] { fuzz::Unpack(engine::Revision::Current, stream); }, size), size);
  }

  std::printf("pack, per input byte\n");
  for (const fuzz::PackShape& shape : fuzz::PackShapes()) {
    const fuzz::SlowBytes data = shape.make(size);
    Report(shape.name, NanosecondsPerByte([&] { fuzz::Pack(engine::Revision::Current, data); }, size), size);
  }
  return 0;
}
