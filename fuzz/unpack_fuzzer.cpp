// Fuzz target: the unpack driver on arbitrary coded streams, both engine
// revisions.
//
// Input: one byte that picks the refill size of the second run, then the
// coded stream.  The current revision decodes it refilled by whole blocks,
// the earlier one refilled by 1 to 64 bytes; both must agree on everything
// (they share their coding loops, and block boundaries must not matter).
// Whatever the bits, decoding ends (a hang is a finding), stays inside the
// engine's arrays (the sanitizers watch), and its outcome agrees with what
// it produced.  A complete decode used no bit past the last byte it
// fetched, which was look-ahead only: without that byte it decodes the
// same, and at the end of the input it fetched at most that one byte.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

namespace {

using namespace qv;
using engine::UnpackOutcome;

std::int32_t PrefixOf(std::span<const std::uint8_t> stream) {
  return static_cast<std::int32_t>(stream[0] | stream[1] << 8 | stream[2] << 16 |
                                   static_cast<std::uint32_t>(stream[3]) << 24);
}

bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void CheckConsistent(const fuzz::Unpacked& run, std::span<const std::uint8_t> stream) {
  QV_FUZZ_CHECK(run.output.size() == static_cast<std::size_t>(run.produced));
  QV_FUZZ_CHECK(run.delivered <= stream.size());
  if (stream.size() >= 4) QV_FUZZ_CHECK(run.prefix == PrefixOf(stream));
  switch (run.outcome) {
    case UnpackOutcome::Complete:
      QV_FUZZ_CHECK(run.prefix > 0 && run.produced == run.prefix);
      QV_FUZZ_CHECK(run.readsAtEnd <= 1);
      break;
    case UnpackOutcome::Empty:
      QV_FUZZ_CHECK(run.prefix == 0 && run.produced == 0);
      break;
    case UnpackOutcome::PrefixIncomplete:
      QV_FUZZ_CHECK(stream.size() < 4 && run.produced == 0);
      break;
    case UnpackOutcome::NegativePrefix:
      QV_FUZZ_CHECK(run.prefix < 0 && run.produced == 0);
      break;
    case UnpackOutcome::CutShort:
      QV_FUZZ_CHECK(run.produced < run.prefix && run.readsAtEnd > 0 && run.delivered == stream.size());
      break;
    case UnpackOutcome::MatchPastPrefix:
      QV_FUZZ_CHECK(run.produced < run.prefix && run.prefix - run.produced < 60);
      break;
    case UnpackOutcome::Stopped:
      QV_FUZZ_CHECK(!"stopped although no channel failed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t smallBlock = 1 + data[0] % 64;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);

  const fuzz::Unpacked current = fuzz::Unpack(engine::Revision::Current, stream);
  const fuzz::Unpacked earlier = fuzz::Unpack(engine::Revision::Earlier, stream, smallBlock);
  CheckConsistent(current, stream);
  QV_FUZZ_CHECK(earlier.outcome == current.outcome && earlier.prefix == current.prefix);
  QV_FUZZ_CHECK(earlier.output == current.output);
  QV_FUZZ_CHECK(earlier.delivered == current.delivered && earlier.readsAtEnd == current.readsAtEnd);

  if (current.outcome == UnpackOutcome::Complete) {
    QV_FUZZ_CHECK(EndsWith(current.console, "\n\rUncompressed: 100.00%\n"));
    if (current.readsAtEnd == 0) {
      // The last byte fetched was look-ahead: the stream without it (and
      // without what follows) decodes alike.
      const fuzz::Unpacked shorter = fuzz::Unpack(engine::Revision::Current, stream.first(current.delivered - 1));
      QV_FUZZ_CHECK(shorter.outcome == UnpackOutcome::Complete && shorter.output == current.output);
      QV_FUZZ_CHECK(shorter.readsAtEnd == 1);
    }
  } else {
    QV_FUZZ_CHECK(current.console.find("Uncompressed: 100.00%") == std::string::npos);
  }
  return 0;
}
