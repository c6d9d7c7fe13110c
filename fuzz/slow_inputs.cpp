// Crafted slow inputs (see slow_inputs.h).
#include "fuzz/slow_inputs.h"

#include <memory>

#include "engine/bit_io.h"
#include "engine/huffman.h"
#include "engine/memory_channels.h"
#include "tests/support/bytes.h"

namespace qv::fuzz {

namespace {

using engine::HuffmanModel;

// The literal whose leaf stands lowest in the weight order: the lightest,
// with the longest code, whose bump scans the most nodes of equal weight.
std::uint16_t LightestLiteral(const HuffmanModel& model) {
  for (std::uint16_t position = 0; position < engine::NodeCount; ++position) {
    const std::uint16_t child = model.NodeChild[position];
    if (child >= engine::LeafBase && child - engine::LeafBase < engine::FirstMatchSymbol) {
      return static_cast<std::uint16_t>(child - engine::LeafBase);
    }
  }
  return 0;
}

// Runs of "a" of every length from 1 to 59, each closed by "b".
SlowBytes Sawtooth(std::size_t size) {
  SlowBytes bytes;
  for (std::size_t run = 1; bytes.size() < size; run = run % 59 + 1) {
    bytes.insert(bytes.end(), run, 'a');
    bytes.push_back('b');
  }
  bytes.resize(size);
  return bytes;
}

// Blocks of 48 "a" and a 4-byte big-endian counter whose bytes stay below
// "a": every string in the tree of "a" shares a long run of "a" with the
// others, and those of one run length arrive in increasing order.
SlowBytes CountedRuns(std::size_t size) {
  SlowBytes bytes;
  for (std::uint32_t counter = 0; bytes.size() < size; ++counter) {
    bytes.insert(bytes.end(), 48, 'a');
    for (int shift = 21; shift >= 0; shift -= 7) bytes.push_back(static_cast<std::uint8_t>((counter >> shift) & 0x3F));
  }
  bytes.resize(size);
  return bytes;
}

// A binary de Bruijn sequence of order 12 ("a" and "b"), repeated: every
// string is distinct in its first 12 bytes, none repeats within the window.
SlowBytes DeBruijn(std::size_t size) {
  constexpr int kOrder = 12;
  std::vector<int> a(kOrder + 1, 0);
  SlowBytes sequence;
  // The standard generator over Lyndon words.
  struct Generator {
    std::vector<int>& a;
    SlowBytes& out;
    void Run(int t, int p) {
      if (t > kOrder) {
        if (kOrder % p == 0) {
          for (int j = 1; j <= p; ++j) out.push_back(a[static_cast<std::size_t>(j)] ? 'b' : 'a');
        }
        return;
      }
      a[static_cast<std::size_t>(t)] = a[static_cast<std::size_t>(t - p)];
      Run(t + 1, p);
      for (int v = a[static_cast<std::size_t>(t - p)] + 1; v < 2; ++v) {
        a[static_cast<std::size_t>(t)] = v;
        Run(t + 1, t);
      }
    }
  } generator{a, sequence};
  generator.Run(1, 1);
  SlowBytes bytes;
  while (bytes.size() < size) bytes.insert(bytes.end(), sequence.begin(), sequence.end());
  bytes.resize(size);
  return bytes;
}

// The top byte of each value of the tests' generator.
SlowBytes Noise(std::size_t size) {
  SlowBytes bytes(size);
  test::Lcg random(12345);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random.Next() >> 16);
  return bytes;
}

SlowBytes Zeros(std::size_t size) { return SlowBytes(size, 0); }

}  // namespace

SlowBytes DeepestLiteralStream(std::size_t literals) {
  const auto model = std::make_unique<HuffmanModel>();
  engine::ResetModel(*model);
  engine::BitWriter writer;
  engine::Channels channels;
  engine::MemoryChannels host(channels, {});
  const auto count = static_cast<std::uint32_t>(literals);
  for (unsigned shift = 0; shift < 32; shift += 8)
    engine::PutByte(channels.output, static_cast<std::uint8_t>(count >> shift));
  for (std::size_t i = 0; i < literals; ++i)
    engine::PutSymbol(*model, writer, channels.output, LightestLiteral(*model));
  engine::FlushBits(writer, channels.output);
  host.Finish();
  return host.Output();
}

const std::vector<PackShape>& PackShapes() {
  static const std::vector<PackShape> shapes = {
      {"sawtooth", Sawtooth}, {"counted runs", CountedRuns}, {"de Bruijn", DeBruijn}, {"noise", Noise},
      {"zeros", Zeros},
  };
  return shapes;
}

}  // namespace qv::fuzz
