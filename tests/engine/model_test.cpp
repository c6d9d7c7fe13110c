// The adaptive Huffman model, the offset code and the bit registers, checked
// against worked examples of the coding rules and against the model's
// invariants under long random use.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/bit_io.h"
#include "engine/channels.h"
#include "engine/code_table.h"
#include "engine/huffman.h"
#include "engine/memory_channels.h"
#include "engine/token_coder.h"

namespace qv::engine {
namespace {

// An output channel over a local block that is never full in these tests.
struct BitSink {
  std::array<std::uint8_t, BlockSize> block{};
  OutputChannel out{block.data(), 0, BlockSize, nullptr, nullptr};
  BitWriter writer;

  std::vector<std::uint8_t> Bytes() const { return {block.begin(), block.begin() + out.index}; }
  // Every bit sent so far, pending ones included, as '0'/'1'.
  std::string Bits() const {
    std::string bits;
    for (std::size_t i = 0; i < out.index; ++i) {
      for (int b = 7; b >= 0; --b) bits += ((block[i] >> b) & 1) ? '1' : '0';
    }
    for (int b = 0; b < writer.OutBitCount; ++b) bits += ((writer.OutBitBuffer >> (15 - b)) & 1) ? '1' : '0';
    return bits;
  }
};

// The current code of `symbol` in a copy of `model` (the copy is bumped).
std::string CodeOf(HuffmanModel model, std::uint16_t symbol) {
  BitSink sink;
  PutSymbol(model, sink.writer, sink.out, symbol);
  return sink.Bits();
}

HuffmanModel FreshModel() {
  HuffmanModel model;
  ResetModel(model);
  return model;
}

std::uint16_t LeafWeight(const HuffmanModel& m, std::uint16_t symbol) {
  return m.NodeWeight[m.NodeParent[LeafBase + symbol]];
}

// Checks every invariant the coder relies on.
void ExpectConsistent(const HuffmanModel& m) {
  std::uint32_t leafSum = 0;
  for (unsigned i = 0; i < NodeCount; ++i) {
    if (i + 1 < NodeCount) {
      ASSERT_LE(m.NodeWeight[i], m.NodeWeight[i + 1]) << "order broken at " << i;
    }
    const unsigned child = m.NodeChild[i];
    if (child >= LeafBase) {
      ASSERT_LT(child - LeafBase, SymbolCount);
      ASSERT_EQ(m.NodeParent[child], i) << "leaf map of symbol " << child - LeafBase;
      ASSERT_GE(m.NodeWeight[i], 1);
      leafSum += m.NodeWeight[i];
    } else {
      ASSERT_EQ(child % 2, 0u);
      ASSERT_LT(child + 1, i) << "children must lie below their parent";
      ASSERT_EQ(m.NodeWeight[i], m.NodeWeight[child] + m.NodeWeight[child + 1]);
      ASSERT_EQ(m.NodeParent[child], i);
      ASSERT_EQ(m.NodeParent[child + 1], i);
    }
  }
  ASSERT_EQ(m.NodeWeight[RootNode], leafSum);
  ASSERT_EQ(m.NodeWeight[NodeCount], 65535);
  ASSERT_EQ(m.NodeParent[RootNode], 0);
}

TEST(HuffmanModel, CodesAfterResetMatchWorkedExamples) {
  const HuffmanModel model = FreshModel();
  EXPECT_EQ(model.NodeWeight[RootNode], 314);
  const struct {
    std::uint16_t symbol;
    const char* code;
  } cases[] = {
      {0, "110001100"}, {65, "111001101"}, {255, "10001011"}, {256, "10001100"}, {313, "11000101"},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOf(model, c.symbol), c.code) << "symbol " << c.symbol;
  for (std::uint16_t s = 0; s < SymbolCount; ++s) {
    EXPECT_EQ(CodeOf(model, s).size(), s < 116 ? 9u : 8u) << "symbol " << s;
  }
}

TEST(HuffmanModel, FirstSymbolWritesExpectedBytes) {
  HuffmanModel model = FreshModel();
  BitSink sink;
  PutSymbol(model, sink.writer, sink.out, 65);
  FlushBits(sink.writer, sink.out);
  EXPECT_EQ(sink.Bytes(), (std::vector<std::uint8_t>{0xE6, 0x80}));
  EXPECT_EQ(sink.writer.BytesOut, 2);
}

TEST(HuffmanModel, BumpMovesLeafToLastPositionOfItsOldWeight) {
  HuffmanModel model = FreshModel();
  BumpSymbol(model, 65);
  EXPECT_EQ(model.NodeParent[LeafBase + 65], 313);
  EXPECT_EQ(model.NodeParent[LeafBase + 313], 65);
  EXPECT_EQ(CodeOf(model, 65), "11000101");
  EXPECT_EQ(CodeOf(model, 313), "111001101");
  EXPECT_EQ(model.NodeWeight[RootNode], 315);
  ExpectConsistent(model);
}

TEST(HuffmanModel, RebuildsExactlyWhenRootReachesLimit) {
  HuffmanModel model = FreshModel();
  for (int i = 0; i < 32454; ++i) BumpSymbol(model, 0);
  EXPECT_EQ(model.NodeWeight[RootNode], 32768);
  EXPECT_EQ(LeafWeight(model, 0), 32455);

  BumpSymbol(model, 0);  // rebuilds first, then counts
  EXPECT_EQ(LeafWeight(model, 0), 16229);
  EXPECT_EQ(model.NodeWeight[RootNode], 16542);
  for (std::uint16_t s = 1; s < SymbolCount; ++s) ASSERT_EQ(LeafWeight(model, s), 1) << "symbol " << s;
  ExpectConsistent(model);
  // Symbol 0 outweighs all others together: it hangs right below the root.
  EXPECT_EQ(CodeOf(model, 0), "1");
}

TEST(HuffmanModel, RebuildHalvesRoundingUp) {
  HuffmanModel model = FreshModel();
  BumpSymbol(model, 5);  // weight 2
  BumpSymbol(model, 6);
  BumpSymbol(model, 6);  // weight 3
  const int toLimit = RebuildLimit - model.NodeWeight[RootNode];
  for (int i = 0; i < toLimit; ++i) BumpSymbol(model, 0);
  ASSERT_EQ(model.NodeWeight[RootNode], RebuildLimit);
  BumpSymbol(model, 7);                // the rebuild comes before this use is counted
  EXPECT_EQ(LeafWeight(model, 8), 1);  // 1 stays 1
  EXPECT_EQ(LeafWeight(model, 5), 1);  // 2 becomes 1
  EXPECT_EQ(LeafWeight(model, 6), 2);  // 3 becomes 2
  EXPECT_EQ(LeafWeight(model, 7), 2);  // 1, then counted
  ExpectConsistent(model);
}

// The rebuild by its rule, one new node at a time: the n-th joins the
// nodes at positions 2n and 2n + 1 and is inserted after every node of its
// weight or less, moving the heavier ones up.
HuffmanModel RebuildByInsertion(HuffmanModel m) {
  std::vector<std::uint16_t> weight, child;
  for (unsigned i = 0; i < NodeCount; ++i) {
    if (m.NodeChild[i] >= LeafBase) {
      weight.push_back(static_cast<std::uint16_t>((m.NodeWeight[i] + 1) / 2));
      child.push_back(m.NodeChild[i]);
    }
  }
  for (unsigned n = 0; weight.size() < NodeCount; ++n) {
    const auto joined = static_cast<std::uint16_t>(weight[2 * n] + weight[2 * n + 1]);
    std::size_t at = weight.size();
    while (joined < weight[at - 1]) --at;
    weight.insert(weight.begin() + static_cast<std::ptrdiff_t>(at), joined);
    child.insert(child.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint16_t>(2 * n));
  }
  for (unsigned i = 0; i < NodeCount; ++i) {
    m.NodeWeight[i] = weight[i];
    m.NodeChild[i] = child[i];
    if (child[i] >= LeafBase) {
      m.NodeParent[child[i]] = static_cast<std::uint16_t>(i);
    } else {
      m.NodeParent[child[i]] = m.NodeParent[child[i] + 1] = static_cast<std::uint16_t>(i);
    }
  }
  return m;
}

// The rebuild lays out exactly the tree of the insertion rule, ties among
// equal weights included: from the fresh tree (all weights equal), after
// skewed and uniform use, with one symbol far ahead, and just after a
// rebuild (the ties of halved weights).
TEST(HuffmanModel, RebuildLaysOutTheTreeOfTheInsertionRule) {
  struct Case {
    const char* name;
    int uses;
    unsigned (*pick)(std::mt19937&);
  };
  const Case cases[] = {
      {"fresh", 0, nullptr},
      {"skewed", 20000,
       [](std::mt19937& r) {
         unsigned s = 0;
         while (s < SymbolCount - 1 && (r() & 1)) ++s;
         return s;
       }},
      {"uniform", 20000, [](std::mt19937& r) { return static_cast<unsigned>(r() % SymbolCount); }},
      {"one ahead", 30000,
       [](std::mt19937& r) { return r() % 8 == 0 ? static_cast<unsigned>(r() % SymbolCount) : 42u; }},
      {"past a rebuild", 40000, [](std::mt19937& r) { return static_cast<unsigned>(r() % 40); }},
  };
  for (const Case& c : cases) {
    std::mt19937 random(5);
    HuffmanModel model = FreshModel();
    for (int i = 0; i < c.uses; ++i) BumpSymbol(model, static_cast<std::uint16_t>(c.pick(random)));
    for (int round = 0; round < 3; ++round) {  // rebuilding a rebuilt tree halves again
      const HuffmanModel expected = RebuildByInsertion(model);
      RebuildModel(model);
      ASSERT_EQ(model.NodeWeight, expected.NodeWeight) << c.name << ", round " << round;
      ASSERT_EQ(model.NodeChild, expected.NodeChild) << c.name << ", round " << round;
      for (unsigned i = 0; i < SpareParent; ++i) {  // the spare entry holds nothing
        ASSERT_EQ(model.NodeParent[i], expected.NodeParent[i]) << c.name << ", round " << round << ", entry " << i;
      }
      ExpectConsistent(model);
    }
  }
}

// Long skewed use, with many rebuilds: the model stays consistent, and a
// decoder that follows the same bits reads the same symbols back.
TEST(HuffmanModel, StaysConsistentAndDecodableUnderLongSkewedUse) {
  std::mt19937 random(7);
  std::vector<std::uint16_t> symbols;
  for (int i = 0; i < 120000; ++i) {
    // Geometric-like skew drives the tree deep.
    unsigned s = 0;
    while (s < SymbolCount - 1 && (random() & 1)) ++s;
    symbols.push_back(static_cast<std::uint16_t>((i % 97 == 0) ? random() % SymbolCount : s));
  }
  HuffmanModel encoder = FreshModel();
  std::vector<std::uint8_t> coded;
  std::array<std::uint8_t, BlockSize> block{};
  struct Collector {
    std::vector<std::uint8_t>* coded;
    OutputChannel* out;
  };
  OutputChannel out{block.data(), 0, BlockSize, nullptr, nullptr};
  Collector collector{&coded, &out};
  out.host = &collector;
  out.flushHook = [](void* host) {
    auto* c = static_cast<Collector*>(host);
    c->coded->insert(c->coded->end(), c->out->block, c->out->block + c->out->index);
    c->out->index = 0;
  };
  BitWriter writer;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    PutSymbol(encoder, writer, out, symbols[i]);
    if (i % 10007 == 0) ExpectConsistent(encoder);
  }
  FlushBits(writer, out);
  coded.insert(coded.end(), block.begin(), block.begin() + out.index);
  ExpectConsistent(encoder);

  HuffmanModel decoder = FreshModel();
  BitReader reader;
  InputChannel in{coded.data(), 0, static_cast<std::uint16_t>(0), 0, nullptr, nullptr};
  // Feed the decoder through a refill hook one block at a time.
  struct Feeder {
    std::vector<std::uint8_t>* coded;
    std::size_t next;
    InputChannel* in;
  };
  Feeder feeder{&coded, 0, &in};
  in.host = &feeder;
  in.refillHook = [](void* host) {
    auto* f = static_cast<Feeder*>(host);
    const std::size_t n = std::min<std::size_t>(BlockSize, f->coded->size() - f->next);
    f->in->block = f->coded->data() + f->next;
    f->in->index = 0;
    f->in->count = static_cast<std::uint16_t>(n);
    f->next += n;
  };
  in.refillHook(in.host);
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    ASSERT_EQ(GetSymbol(decoder, reader, in), symbols[i]) << "symbol #" << i;
  }
  EXPECT_EQ(in.readsAtEnd, 1u) << "an intact stream is read with exactly one byte of look-ahead";
}

TEST(OffsetCode, TablesFollowTheirRule) {
  // First code of each group of lengths, and the step between codes.
  const struct {
    unsigned firstHigh, lastHigh, length, firstCode, step;
  } groups[] = {
      {0, 0, 3, 0x00, 0x20},   {1, 3, 4, 0x20, 0x10},   {4, 11, 5, 0x50, 0x08},
      {12, 23, 6, 0x90, 0x04}, {24, 47, 7, 0xC0, 0x02}, {48, 63, 8, 0xF0, 0x01},
  };
  for (const auto& g : groups) {
    for (unsigned h = g.firstHigh; h <= g.lastHigh; ++h) {
      EXPECT_EQ(OffsetCodeLen[h], g.length) << "h " << h;
      EXPECT_EQ(OffsetCode[h], g.firstCode + (h - g.firstHigh) * g.step) << "h " << h;
    }
  }
  for (unsigned v = 0; v < 256; ++v) {
    const unsigned h = OffsetDecodeHigh[v];
    EXPECT_LE(OffsetCode[h], v);
    EXPECT_LT(v, OffsetCode[h] + (1u << (8 - OffsetCodeLen[h])));
    EXPECT_EQ(OffsetDecodeLen[v], OffsetCodeLen[h]);
  }
}

TEST(OffsetCode, SendsWorkedExamples) {
  const struct {
    std::uint16_t offset;
    const char* bits;
  } cases[] = {
      {0, "000000000"},
      {63, "000111111"},
      {64, "0010000000"},
      {4095, "11111111111111"},
  };
  for (const auto& c : cases) {
    BitSink sink;
    PutOffset(sink.writer, sink.out, c.offset);
    EXPECT_EQ(sink.Bits(), c.bits) << "offset " << c.offset;
  }
}

TEST(OffsetCode, EveryOffsetReadsBackWithItsExactLength) {
  for (unsigned offset = 0; offset < 4096; ++offset) {
    BitSink sink;
    PutOffset(sink.writer, sink.out, static_cast<std::uint16_t>(offset));
    PutBits(sink.writer, sink.out, 1, 0x8000);  // a marker bit right after it
    FlushBits(sink.writer, sink.out);
    std::vector<std::uint8_t> bytes = sink.Bytes();
    bytes.resize(bytes.size() + 2, 0);
    InputChannel in{bytes.data(), 0, static_cast<std::uint16_t>(bytes.size()), 0, nullptr, nullptr};
    BitReader reader;
    ASSERT_EQ(GetOffset(reader, in), offset);
    ASSERT_EQ(ReadBit(reader, in), 1) << "offset " << offset << " read a wrong number of bits";
  }
}

TEST(BitWriter, PendingBitsCarryOverCorrectly) {
  const struct {
    std::uint8_t firstCount;
    std::uint16_t firstBits;
    std::uint8_t secondCount;
    std::uint16_t secondBits;
    std::vector<std::uint8_t> bytes;
    std::uint16_t pending;
    std::uint16_t buffer;
  } cases[] = {
      // 7 pending, then 16: two bytes out, the last 7 bits of the call pending.
      {7, 0b1010101u << 9, 16, 0xF0F1, {0xAB, 0xE1}, 7, 0xE2},
      // 7 pending, then 1: one byte out, nothing pending.
      {7, 0b1010101u << 9, 1, 0x8000, {0xAB}, 0, 0},
      // 3 pending, then 5: exactly one byte.
      {3, 0b110u << 13, 5, 0b00111u << 11, {0xC7}, 0, 0},
  };
  for (const auto& c : cases) {
    BitSink sink;
    PutBits(sink.writer, sink.out, c.firstCount, c.firstBits);
    PutBits(sink.writer, sink.out, c.secondCount, c.secondBits);
    EXPECT_EQ(sink.Bytes(), c.bytes);
    EXPECT_EQ(sink.writer.BytesOut, static_cast<std::int32_t>(c.bytes.size()));
    EXPECT_EQ(sink.writer.OutBitCount, c.pending);
    EXPECT_EQ(sink.writer.OutBitBuffer, c.buffer << 8) << "pending bits at the top, zeros below";
  }
}

TEST(BitWriter, FlushSendsOnlyAPartialByte) {
  BitSink sink;
  FlushBits(sink.writer, sink.out);
  EXPECT_TRUE(sink.Bytes().empty());
  EXPECT_EQ(sink.writer.BytesOut, 0);

  PutBits(sink.writer, sink.out, 3, 0b101u << 13);
  FlushBits(sink.writer, sink.out);
  EXPECT_EQ(sink.Bytes(), std::vector<std::uint8_t>{0xA0});
  EXPECT_EQ(sink.writer.BytesOut, 1);
}

TEST(BitReader, KeepsAtLeastNineBitsBeforeEachRead) {
  std::array<std::uint8_t, 4> bytes{0xB4, 0x0F, 0x55, 0x00};
  InputChannel in{bytes.data(), 0, 4, 0, nullptr, nullptr};
  BitReader reader;
  EXPECT_EQ(ReadBit(reader, in), 1);
  EXPECT_EQ(in.index, 2) << "the first read fetches two bytes";
  EXPECT_EQ(ReadOctet(reader, in), 0x68);  // the rest of 0xB4, then the first bit of 0x0F
  EXPECT_EQ(reader.InBitCount, 7);
  EXPECT_EQ(ReadBit(reader, in), 0);
  EXPECT_EQ(in.index, 3) << "a count of 7 is topped up before the read";
  EXPECT_EQ(ReadOctet(reader, in), 0x3D);  // the last 6 bits of 0x0F, then 0x55's first 2
}

// One decoder over its own in-memory channel: model, reader and host.
struct Decoder {
  Channels channels;
  MemoryChannels host;
  HuffmanModel model;
  BitReader reader;
  Decoder(std::span<const std::uint8_t> stream, std::size_t blockBytes) : host(channels, stream, blockBytes) {
    ResetModel(model);
  }
  // Bytes taken from the channel so far, those past its end included.
  std::size_t Fetched() const { return host.Delivered() + channels.input.readsAtEnd; }
};

// The decoders look ahead into the block when eight bytes are left in it,
// and read bit by bit otherwise (always, with blocks of seven bytes).  Both
// ways must take the same bits and fetch the same bytes at the same points,
// so after every symbol and offset the register, its count and the bytes
// taken agree: on real streams, on the deep-code stream, and on garbage
// read far past its end.
TEST(BitReader, LookingAheadLeavesTheStateOfReadingBitByBit) {
  auto read = [](const std::string& name) {
    std::ifstream file(std::string(QV_TEST_DATA_DIR) + "/vectors/streams/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  std::mt19937 random(3);
  std::vector<std::uint8_t> garbage(3000);
  for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
  const struct {
    const char* name;
    std::vector<std::uint8_t> stream;
    std::size_t symbols;  // all of a stream's symbols; as many again of garbage
  } cases[] = {
      {"alice29.txt", read("alice29.txt.stream"), 41039},
      {"DEEP.BIN", read("DEEP.BIN.stream"), 31424},
      {"garbage", garbage, 6000},
  };
  for (const auto& c : cases) {
    auto peeking = std::make_unique<Decoder>(c.stream, BlockSize);
    auto bitwise = std::make_unique<Decoder>(c.stream, 7);
    auto same = [&](const char* what, std::size_t i) {
      ASSERT_EQ(peeking->reader.InBitBuffer, bitwise->reader.InBitBuffer) << c.name << " " << what << " " << i;
      ASSERT_EQ(peeking->reader.InBitCount, bitwise->reader.InBitCount) << c.name << " " << what << " " << i;
      ASSERT_EQ(peeking->Fetched(), bitwise->Fetched()) << c.name << " " << what << " " << i;
    };
    for (auto* d : {peeking.get(), bitwise.get()}) {
      for (int i = 0; i < 4; ++i) GetByte(d->channels.input);  // the size prefix
    }
    for (std::size_t i = 0; i < c.symbols; ++i) {
      const std::uint16_t symbol = GetSymbol(peeking->model, peeking->reader, peeking->channels.input);
      ASSERT_EQ(symbol, GetSymbol(bitwise->model, bitwise->reader, bitwise->channels.input)) << c.name << " " << i;
      same("symbol", i);
      if (symbol >= FirstMatchSymbol) {
        const std::uint16_t offset = GetOffset(peeking->reader, peeking->channels.input);
        ASSERT_EQ(offset, GetOffset(bitwise->reader, bitwise->channels.input)) << c.name << " " << i;
        same("offset", i);
      }
    }
  }
}

// The code table a coder kept through its trades is the one built afresh
// from its model.
void ExpectTableExact(const HuffmanModel& kept) {
  HuffmanModel fresh = kept;
  BuildCodeTable(fresh);
  ASSERT_EQ(kept.Table.depth, fresh.Table.depth);
  ASSERT_EQ(kept.Table.last, fresh.Table.last);
  for (unsigned e = 0; e < CodeTableSize; ++e) {  // the levels an entry has
    for (unsigned level = 0; level < fresh.Table.depth[e]; ++level) {
      ASSERT_EQ(kept.Table.path[e][level], fresh.Table.path[e][level]) << "entry " << e;
    }
  }
  ASSERT_EQ(kept.Table.labelDepth, fresh.Table.labelDepth);
}

// The symbols of the deep-code stream (codes past 16 bits, rebuilds), with
// their offsets.
std::vector<CoderToken> DeepStreamTokens() {
  std::ifstream file(std::string(QV_TEST_DATA_DIR) + "/vectors/streams/DEEP.BIN.stream", std::ios::binary);
  const std::vector<std::uint8_t> stream{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  auto reading = std::make_unique<Decoder>(stream, BlockSize);
  for (int i = 0; i < 4; ++i) GetByte(reading->channels.input);  // the size prefix
  std::vector<CoderToken> tokens;
  for (int i = 0; i < 31424; ++i) {
    CoderToken token;
    token.symbol = GetSymbol(reading->model, reading->reader, reading->channels.input);
    if (token.symbol >= FirstMatchSymbol) token.offset = GetOffset(reading->reader, reading->channels.input);
    tokens.push_back(token);
  }
  return tokens;
}

// The coders' climb through the code table sends the bits the parent links
// give and leaves the model the plain update leaves, symbol by symbol: on
// the symbols of the deep-code stream (codes past 16 bits, rebuilds), on a
// skew and on uniform use, which trades near the top of the tree.  The
// table itself is checked against one built afresh from the model.
TEST(HuffmanModel, TableClimbSendsThePlainCodesAndKeepsItsTableExact) {
  std::ifstream file(std::string(QV_TEST_DATA_DIR) + "/vectors/streams/DEEP.BIN.stream", std::ios::binary);
  const std::vector<std::uint8_t> stream{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  auto reading = std::make_unique<Decoder>(stream, BlockSize);
  for (int i = 0; i < 4; ++i) GetByte(reading->channels.input);  // the size prefix
  std::vector<std::uint16_t> deep, skewed, uniform;
  for (int i = 0; i < 31424; ++i) {
    deep.push_back(GetSymbol(reading->model, reading->reader, reading->channels.input));
    if (deep.back() >= FirstMatchSymbol) GetOffset(reading->reader, reading->channels.input);
  }
  std::mt19937 random(11);
  for (int i = 0; i < 100000; ++i) {
    unsigned s = 0;
    while (s < SymbolCount - 1 && (random() & 1)) ++s;
    skewed.push_back(static_cast<std::uint16_t>((i % 97 == 0) ? random() % SymbolCount : s));
    uniform.push_back(static_cast<std::uint16_t>(random() % SymbolCount));
  }
  for (const auto* symbols : {&deep, &skewed, &uniform}) {
    HuffmanModel plain = FreshModel();
    HuffmanModel tabled = FreshModel();
    BitSink plainBits, tabledBits;
    unsigned longest = 0;
    for (std::size_t i = 0; i < symbols->size(); ++i) {
      const std::uint16_t symbol = (*symbols)[i];
      longest = std::max<unsigned>(longest, static_cast<unsigned>(CodeOf(plain, symbol).size()));
      PutSymbol(plain, plainBits.writer, plainBits.out, symbol);
      PutSymbolByTable(tabled, tabledBits.writer, tabledBits.out, symbol);
      ASSERT_EQ(tabledBits.out.index, plainBits.out.index) << "symbol #" << i;
      ASSERT_EQ(tabledBits.writer.OutBitBuffer, plainBits.writer.OutBitBuffer) << "symbol #" << i;
      ASSERT_EQ(tabledBits.writer.OutBitCount, plainBits.writer.OutBitCount) << "symbol #" << i;
      ASSERT_EQ(tabled.NodeWeight, plain.NodeWeight) << "symbol #" << i;
      ASSERT_EQ(tabled.NodeChild, plain.NodeChild) << "symbol #" << i;
      if (i % 997 == 0) {
        ASSERT_NO_FATAL_FAILURE(ExpectTableExact(tabled)) << "symbol #" << i;
      }
      // The sinks hold one block: compare it, then start both afresh.
      if (plainBits.out.index > BlockSize - 8 || i + 1 == symbols->size()) {
        ASSERT_EQ(tabledBits.block, plainBits.block) << "bytes up to symbol #" << i;
        plainBits.out.index = tabledBits.out.index = 0;
      }
    }
    if (symbols == &deep) {
      EXPECT_GT(longest, 16u) << "the skew must reach codes past 16 bits";
    }
  }
}

// An output block of `limit` bytes whose flushes are kept, so the bytes
// sent one at a time near its end and each flush's place show.
struct FlushedSink {
  std::array<std::uint8_t, BlockSize> block{};
  OutputChannel out;
  BitWriter writer;
  std::vector<std::uint8_t> flushed;
  explicit FlushedSink(std::uint16_t limit) : out{block.data(), 0, limit, &Flush, this} {}
  FlushedSink(const FlushedSink&) = delete;
  FlushedSink& operator=(const FlushedSink&) = delete;
  static void Flush(void* host) {
    auto* sink = static_cast<FlushedSink*>(host);
    sink->flushed.insert(sink->flushed.end(), sink->block.begin(), sink->block.begin() + sink->out.index);
    sink->out.index = 0;
  }
};

// The run coder sends a run of tokens as the tokens sent one at a time by
// the plain model (PutSymbol, PutOffset): the same bytes, flushed at the
// same points, the same register and count after every run, the same model
// and an exact table.  Runs are cut at every size up to 300 and longer, so
// a run ends next to every kind of symbol, a rebuild falls inside runs,
// and the next symbol's early climb is redone after trades at or above
// its leaf (uniform use trades near the top of the tree).  Blocks of 11
// bytes make the coder send near a block's end byte by byte.
TEST(RunCoder, SendsWhatThePlainModelSendsTokenByToken) {
  std::mt19937 random(23);
  std::vector<CoderToken> skewed, uniform, matches;
  for (int i = 0; i < 60000; ++i) {
    unsigned s = 0;
    while (s < SymbolCount - 1 && (random() & 1)) ++s;
    const auto offset = static_cast<std::uint16_t>(random() % RingSize);
    skewed.push_back({static_cast<std::uint16_t>((i % 97 == 0) ? random() % SymbolCount : s), offset});
    uniform.push_back({static_cast<std::uint16_t>(random() % SymbolCount), offset});
    matches.push_back({static_cast<std::uint16_t>(FirstMatchSymbol + random() % (SymbolCount - FirstMatchSymbol)),
                       static_cast<std::uint16_t>(i % 2 == 0 ? RingSize - 1 - offset % 64 : offset)});
  }
  const struct {
    const char* name;
    std::vector<CoderToken> tokens;
  } sequences[] = {{"deep stream", DeepStreamTokens()},
                   {"skewed", skewed},
                   {"uniform", uniform},
                   {"matches only, longest offsets", matches}};
  std::vector<std::size_t> everySize(300);
  std::iota(everySize.begin(), everySize.end(), std::size_t{1});
  const struct {
    const char* name;
    std::vector<std::size_t> cuts;  // run sizes, repeated
  } cuttings[] = {{"one token", {1}},        {"every size from 1 to 300", everySize},
                  {"two and three", {2, 3}}, {"uneven", {7, 1, 64, 5, 255}},
                  {"a lane's run", {256}},   {"long runs", {4099}}};
  for (const auto& sequence : sequences) {
    for (const auto& cutting : cuttings) {
      for (const std::uint16_t limit : {BlockSize, std::uint16_t{11}}) {
        SCOPED_TRACE(::testing::Message() << sequence.name << ", " << cutting.name << ", blocks of " << limit);
        HuffmanModel plain = FreshModel();
        HuffmanModel run = FreshModel();
        FlushedSink plainSink(limit), runSink(limit);
        const std::vector<CoderToken>& tokens = sequence.tokens;
        for (std::size_t at = 0, cut = 0, runs = 0; at < tokens.size(); ++cut, ++runs) {
          const std::size_t n = std::min(cutting.cuts[cut % cutting.cuts.size()], tokens.size() - at);
          for (std::size_t i = at; i < at + n; ++i) {
            PutSymbol(plain, plainSink.writer, plainSink.out, tokens[i].symbol);
            if (tokens[i].symbol >= FirstMatchSymbol) PutOffset(plainSink.writer, plainSink.out, tokens[i].offset);
          }
          PutTokens(run, runSink.writer, runSink.out, tokens.data() + at, n);
          at += n;
          SCOPED_TRACE(::testing::Message() << "after token #" << at);
          ASSERT_EQ(runSink.flushed, plainSink.flushed);
          ASSERT_EQ(runSink.out.index, plainSink.out.index);
          ASSERT_TRUE(
              std::equal(runSink.block.begin(), runSink.block.begin() + runSink.out.index, plainSink.block.begin()));
          ASSERT_EQ(runSink.writer.OutBitBuffer, plainSink.writer.OutBitBuffer);
          ASSERT_EQ(runSink.writer.OutBitCount, plainSink.writer.OutBitCount);
          ASSERT_EQ(runSink.writer.BytesOut, plainSink.writer.BytesOut);
          ASSERT_EQ(run.NodeWeight, plain.NodeWeight);
          ASSERT_EQ(run.NodeChild, plain.NodeChild);
          if (runs % 61 == 0) {
            ASSERT_NO_FATAL_FAILURE(ExpectTableExact(run));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qv::engine
