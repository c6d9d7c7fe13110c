// Slow inputs: the crafted inputs that make the drivers work hardest per
// byte (fuzz/slow_inputs.h) run within a bounded time.
//
// Each bound is a measured figure with a wide margin.  The figures come
// from qv_slow_input_bench (fuzz/slow_input_bench.cpp, RelWithDebInfo,
// g++ 12, on the development machine while it ran the fuzzers on 12 of its
// 15 cores); the bounds allow about a hundred times as much, for sanitizer
// and unoptimised builds and a loaded machine, and never less than a
// second.  What they catch is a change of class: a walk of the Huffman tree
// or a tree descent of the match finder that grows with the window or the
// tree instead of staying bounded (a chain of equal strings in the match
// finder would pack a run of zeros some thousand times slower).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "fuzz/harness.h"
#include "fuzz/slow_inputs.h"

namespace qv::fuzz {
namespace {

constexpr std::size_t kBytes = 256 * 1024;

struct Measured {
  double nsPerByte;  // qv_slow_input_bench
  double BoundSeconds() const { return std::max(1.0, 100 * nsPerByte * kBytes / 1e9); }
};

double SecondsOf(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SlowInputs, TheDeepestLiteralsDecodeWithinTheirBound) {
  const Measured measured{97.0};  // 101.7 ms per MiB; ordinary noise: 50.7 ns per byte
  const SlowBytes stream = DeepestLiteralStream(kBytes);
  Unpacked run;
  const double seconds = SecondsOf([&] { run = Unpack(engine::Revision::Current, stream); });
  ASSERT_EQ(run.outcome, engine::UnpackOutcome::Complete);
  ASSERT_EQ(run.output.size(), kBytes);
  EXPECT_LT(seconds, measured.BoundSeconds()) << "measured " << measured.nsPerByte << " ns per byte";
}

TEST(SlowInputs, TheLongestTreeDescentsPackWithinTheirBound) {
  const struct {
    const char* shape;
    Measured measured;
  } cases[] = {
      {"sawtooth", {390.4}},  // 409.4 ms per MiB, the slowest shape
      {"counted runs", {247.2}},
      {"de Bruijn", {163.4}},
      {"zeros", {12.4}},  // long runs: equal strings replace each other
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    const auto shape = std::find_if(PackShapes().begin(), PackShapes().end(),
                                    [&](const PackShape& s) { return std::string_view(s.name) == c.shape; });
    ASSERT_NE(shape, PackShapes().end());
    const SlowBytes data = shape->make(kBytes);
    Packed packed;
    const double seconds = SecondsOf([&] { packed = Pack(engine::Revision::Current, data); });
    ASSERT_EQ(packed.outcome, engine::PackOutcome::Complete);
    EXPECT_EQ(Unpack(engine::Revision::Current, packed.stream).output, data);
    EXPECT_LT(seconds, c.measured.BoundSeconds()) << "measured " << c.measured.nsPerByte << " ns per byte";
  }
}

}  // namespace
}  // namespace qv::fuzz
