// Slow inputs: the crafted inputs that make the drivers work hardest per
// byte (fuzz/slow_inputs.h) are coded correctly: the deepest literals decode
// completely, and every shape that drives the match finder's longest tree
// descents packs to a stream that restores it.
//
// How long they take is measured in qv_slow_input_bench, never here: its
// --check mode holds each shape to a hundred times its recorded figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "fuzz/harness.h"
#include "fuzz/slow_inputs.h"

namespace qv::fuzz {
namespace {

constexpr std::size_t kBytes = 256 * 1024;

TEST(SlowInputs, TheDeepestLiteralsDecodeCompletely) {
  const SlowBytes stream = DeepestLiteralStream(kBytes);
  const Unpacked run = Unpack(engine::Revision::Current, stream);
  ASSERT_EQ(run.outcome, engine::UnpackOutcome::Complete);
  EXPECT_EQ(run.output.size(), kBytes);
  EXPECT_EQ(run.delivered, stream.size());  // every coded byte is read, none invented
}

TEST(SlowInputs, EveryShapeOfLongTreeDescentsPacksAndRestores) {
  for (const std::string_view name : {"sawtooth", "counted runs", "de Bruijn", "zeros"}) {
    SCOPED_TRACE(name);
    const auto shape = std::find_if(PackShapes().begin(), PackShapes().end(),
                                    [&](const PackShape& s) { return std::string_view(s.name) == name; });
    ASSERT_NE(shape, PackShapes().end());
    const SlowBytes data = shape->make(kBytes);
    const Packed packed = Pack(engine::Revision::Current, data);
    ASSERT_EQ(packed.outcome, engine::PackOutcome::Complete);
    EXPECT_EQ(Unpack(engine::Revision::Current, packed.stream).output, data);
  }
}

}  // namespace
}  // namespace qv::fuzz
