// Fuzz target: arbitrary bytes packed and unpacked come back unchanged.
//
// The pack driver codes the input in both engine revisions, once refilled
// by whole blocks and once by 1 to 61 bytes at a time: the streams must be
// identical bit for bit.  The stream then decodes complete to the input,
// fetching every byte the pack wrote and exactly one byte of look-ahead at
// the end of input, never more; and every byte the pack wrote is needed:
// without its last byte the stream is reported cut short.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  using engine::UnpackOutcome;
  const std::span<const std::uint8_t> input(data, size);
  const std::size_t smallBlock = 1 + (size == 0 ? 0 : data[size / 2] % 61);

  const fuzz::Packed packed = fuzz::Pack(engine::Revision::Current, input);
  QV_FUZZ_CHECK(packed.outcome == engine::PackOutcome::Complete);
  QV_FUZZ_CHECK(packed.bytesIn == static_cast<std::int32_t>(size));
  const fuzz::Packed earlier = fuzz::Pack(engine::Revision::Earlier, input, smallBlock);
  QV_FUZZ_CHECK(earlier.outcome == engine::PackOutcome::Complete && earlier.stream == packed.stream);

  const fuzz::Unpacked unpacked = fuzz::Unpack(engine::Revision::Current, packed.stream, smallBlock);
  QV_FUZZ_CHECK(unpacked.output.size() == size && std::equal(input.begin(), input.end(), unpacked.output.begin()));
  QV_FUZZ_CHECK(unpacked.delivered == packed.stream.size());
  if (size == 0) {
    QV_FUZZ_CHECK(unpacked.outcome == UnpackOutcome::Empty && unpacked.readsAtEnd == 0);
    return 0;
  }
  QV_FUZZ_CHECK(unpacked.outcome == UnpackOutcome::Complete);
  QV_FUZZ_CHECK(unpacked.readsAtEnd == 1);

  const std::span<const std::uint8_t> stream(packed.stream);
  const fuzz::Unpacked cut = fuzz::Unpack(engine::Revision::Current, stream.first(stream.size() - 1));
  QV_FUZZ_CHECK(cut.outcome == UnpackOutcome::CutShort || cut.outcome == UnpackOutcome::PrefixIncomplete);
  return 0;
}
