// libqv_archive_bench: the native library's archive calls, memory to memory,
// as the WebAssembly module's benchmark (bench/web_bench.mjs) compares them.
//
// For each file: qv_archive_create (version 2.06, one thread) and
// qv_archive_extract of the result, each timed as the median of several
// runs, and every file given at least a minimum total time so that one
// scheduling hiccup does not set a figure.  The restored bytes are compared
// with the input, so no figure is printed for a wrong result.  Only qv.h is
// used: this is what a program linking libqv gets.
//
// Usage: libqv_archive_bench [--runs N] FILE...
// Prints one tab-separated row per file: path, bytes, archive bytes,
// create MB/s, extract MB/s (input megabytes, 10^6 bytes, per second).
#include <qv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<unsigned char> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The median seconds of `body` over at least `runs` runs and 0.5 s.
template <typename Body>
double MedianSeconds(int runs, Body&& body) {
  std::vector<double> times;
  double total = 0;
  while (static_cast<int>(times.size()) < runs || total < 0.5) {
    const auto start = Clock::now();
    body();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    times.push_back(seconds);
    total += seconds;
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool Measure(const char* path, int runs) {
  const std::vector<unsigned char> input = ReadFile(path);
  const qv_archive_fields fields{"BENCH.BIN", nullptr, 0x20, 0};
  std::vector<unsigned char> archive(qv_archive_bound(input.size()));
  std::vector<unsigned char> back(input.size() + 1);
  std::size_t archiveSize = 0;
  std::size_t backSize = 0;
  bool ok = true;
  const double create = MedianSeconds(runs, [&] {
    ok = ok && qv_archive_create(QV_V206, &fields, input.data(), input.size(), archive.data(), archive.size(),
                                 &archiveSize) == QV_OK;
  });
  const double extract = MedianSeconds(runs, [&] {
    ok = ok && qv_archive_extract(archive.data(), archiveSize, nullptr, back.data(), back.size(), &backSize, nullptr) ==
                   QV_OK;
  });
  if (!ok || backSize != input.size() || !std::equal(input.begin(), input.end(), back.begin())) {
    std::fprintf(stderr, "libqv_archive_bench: %s: the round trip failed\n", path);
    return false;
  }
  const double mb = static_cast<double>(input.size()) / 1e6;
  std::printf("%s\t%zu\t%zu\t%.2f\t%.2f\n", path, input.size(), archiveSize, mb / create, mb / extract);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg.starts_with("--")) {
      std::fprintf(stderr, "usage: libqv_archive_bench [--runs N] FILE...\n");
      return 2;
    } else {
      ok = Measure(argv[i], runs) && ok;
    }
  }
  return ok ? 0 : 1;
}
