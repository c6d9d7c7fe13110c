// Benchmark of the slow inputs: how long the drivers take per byte on the
// crafted inputs of slow_inputs.h, next to ordinary ones.  Its figures are
// the measurements behind the bounds of the slow-input test
// (tests/fuzz/slow_input_test.cpp).
//
//   qv_slow_input_bench [megabytes]      (default 4)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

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

}  // namespace

int main(int argc, char** argv) {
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
