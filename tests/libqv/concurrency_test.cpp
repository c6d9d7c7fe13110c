// Many threads calling the library at once, some of them packing on worker
// threads of their own: every call keeps its own state, so each thread's
// results are those of the same call made alone.  The test catches shared
// state that corrupts results; CI also runs it under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/libqv/library_test_support.h"

namespace qv::library_test {
namespace {

TEST(Concurrency, ThreadsPackProbeAndExtractAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  std::vector<Bytes> inputs;
  std::vector<Bytes> streams;
  std::vector<Bytes> archives;
  for (int t = 0; t < kThreads; ++t) {
    inputs.push_back(t % 2 == 0 ? SampleText(20000 + 1000 * t) : RandomBytes(15000, t, 4 + t));
    const char* password = t % 3 == 0 ? "pw" : nullptr;
    archives.push_back(Create(QV_V206, {"T.DAT", password, 0, 0}, inputs.back()).bytes);
    streams.push_back(Pack(inputs.back()));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const Bytes& input = inputs[(t + round) % kThreads];
        const Bytes& archive = archives[(t + round) % kThreads];
        Bytes out(qv_archive_bound(input.size()));
        std::size_t size = 0;
        const char* password = (t + round) % kThreads % 3 == 0 ? "pw" : nullptr;
        const qv_archive_fields fields{"T.DAT", password, 0, 0};
        if (qv_archive_create(QV_V206, &fields, input.data(), input.size(), out.data(), out.size(), &size) != QV_OK ||
            Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size)) != archive) {
          ++failures;
        }
        // Half the threads pack with worker threads of their own.
        if (t % 2 == 1) {
          Bytes stream(qv_pack_bound(input.size()));
          if (qv_pack_threads(input.data(), input.size(), stream.data(), stream.size(), &size, 3) != QV_OK ||
              Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size)) !=
                  streams[(t + round) % kThreads]) {
            ++failures;
          }
        }
        qv_archive_info info{};
        if (qv_probe(archive.data(), archive.size(), &info) != QV_OK || info.version != QV_V206) ++failures;
        Bytes back(input.size());
        if (qv_archive_extract(archive.data(), archive.size(), "pw", back.data(), back.size(), &size, &info) != QV_OK ||
            back != input) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace qv::library_test
