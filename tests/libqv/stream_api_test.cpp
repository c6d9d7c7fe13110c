// The coded streams of the C API: qv_pack gives the golden streams, in
// memory and through callbacks alike; qv_unpack restores them and tells
// damage from data; buffers, sizes and callbacks fail the documented way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/libqv/library_test_support.h"

namespace qv::library_test {
namespace {

struct Vector {
  std::string name;
  Bytes input;
  Bytes stream;
};

Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Every row of vectors/streams.tsv with its input and its whole stream.
std::vector<Vector> GoldenVectors() {
  std::vector<Vector> vectors;
  std::ifstream table(DataPath("vectors/streams.tsv"));
  std::string line;
  std::getline(table, line);  // column names
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string input, inputBytes, inputHash, streamBytes, streamHash, streamHex;
    std::getline(row, input, '\t');
    std::getline(row, inputBytes, '\t');
    std::getline(row, inputHash, '\t');
    std::getline(row, streamBytes, '\t');
    std::getline(row, streamHash, '\t');
    std::getline(row, streamHex, '\t');
    Vector v;
    if (input.rfind("inline:", 0) == 0) {
      const std::size_t equals = input.find('=');
      v.name = input.substr(7, equals - 7);
      v.input = FromHex(input.substr(equals + 1));
      v.stream = FromHex(streamHex);
    } else {
      v.name = std::filesystem::path(input).filename().string();
      v.input = ReadBytes(DataPath(input));
      v.stream = ReadBytes(DataPath("vectors/streams/" + v.name + ".stream"));
    }
    EXPECT_EQ(v.stream.size(), std::stoul(streamBytes)) << v.name;
    vectors.push_back(std::move(v));
  }
  EXPECT_GE(vectors.size(), 10u);
  return vectors;
}

TEST(PackInMemory, GivesTheGoldenStreamsAndUnpacksThemBack) {
  for (const Vector& v : GoldenVectors()) {
    SCOPED_TRACE(v.name);
    const Bytes stream = Pack(v.input);
    EXPECT_TRUE(stream == v.stream) << "pack differs from the golden stream";
    EXPECT_LE(stream.size(), qv_pack_bound(v.input.size()));
    const Unpacked back = Unpack(v.stream, v.input.size());
    EXPECT_EQ(back.result, QV_OK);
    EXPECT_TRUE(back.bytes == v.input) << "unpack differs from the input";
  }
}

TEST(PackInMemory, ThreadCountsGiveTheSameBytes) {
  const Bytes input = SampleText(50000);
  const Bytes single = Pack(input);
  for (int threads : {0, 2, 8, qv_threads_every_core()}) {
    Bytes out(qv_pack_bound(input.size()));
    std::size_t size = 0;
    ASSERT_EQ(qv_pack_threads(input.data(), input.size(), out.data(), out.size(), &size, threads), QV_OK);
    out.resize(size);
    EXPECT_TRUE(out == single) << threads << " threads";
  }
}

// The finder threads and the calling thread that codes make one per core;
// a machine of two cores or fewer gives the finder all of them.
TEST(PackInMemory, EveryCoreCountLeavesTheCodingThreadACore) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const int threads = qv_threads_every_core();
  EXPECT_GE(threads, 1);
  EXPECT_EQ(threads, cores > 2 ? cores - 1 : std::max(cores, 1)) << cores << " cores";
}

TEST(PackBound, HoldsForHardInputsAndMarksTooLargeSizes) {
  for (const Bytes& input : {RandomBytes(100000, 1), RandomBytes(3000, 2, 3), Bytes(1, 0), Bytes{}}) {
    EXPECT_LE(Pack(input).size(), qv_pack_bound(input.size()));
  }
  EXPECT_EQ(qv_pack_bound(0), 4u);  // the size prefix alone
  EXPECT_GT(qv_pack_bound(QV_MAX_ORIGINAL_SIZE), std::size_t{QV_MAX_ORIGINAL_SIZE});
  EXPECT_EQ(qv_pack_bound(std::size_t{QV_MAX_ORIGINAL_SIZE} + 1), 0u);
}

// Every capacity short of the stream is refused, and nothing is written
// past it: the bytes behind the capacity keep their guard value.
TEST(PackInMemory, RefusesEveryTooSmallBufferWithoutWritingPastIt) {
  const Bytes input = SampleText(30000);
  const Bytes stream = Pack(input);
  std::vector<std::size_t> capacities = {0, 1, 3, 4, 5, stream.size() / 2, stream.size() - 1};
  for (std::size_t c = 10230; c < 10250 && c < stream.size(); ++c) capacities.push_back(c);  // block edges
  for (const int threads : {1, 4}) {  // the parallel pack stops at a full buffer too
    for (const std::size_t capacity : capacities) {
      SCOPED_TRACE(testing::Message() << capacity << " bytes, " << threads << " threads");
      Bytes out(capacity + 64, 0xA5);
      std::size_t size = 99;
      EXPECT_EQ(qv_pack_threads(input.data(), input.size(), out.data(), capacity, &size, threads), QV_BUFFER_TOO_SMALL);
      EXPECT_EQ(size, 0u);
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(capacity), out.end(),
                              [](std::uint8_t b) { return b == 0xA5; }));
    }
  }
  Bytes exact(stream.size());
  std::size_t size = 0;
  EXPECT_EQ(qv_pack(input.data(), input.size(), exact.data(), exact.size(), &size), QV_OK);
  EXPECT_EQ(size, stream.size());
  EXPECT_TRUE(exact == stream);
}

// Every cut is damage, and what decoded before it is kept: the start of
// the input, growing with the cut, nearly all of it for the last cut (no
// token covers more than 60 bytes), and the same through the callbacks.
TEST(UnpackInMemory, EveryCutOfAStreamIsDamageAndKeepsWhatDecoded) {
  const Bytes input = SampleText(5000);
  const Bytes stream = Pack(input);
  std::size_t before = 0;
  for (std::size_t cut = 0; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes cutStream(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    const Unpacked u = Unpack(cutStream, input.size());
    EXPECT_EQ(u.result, QV_DAMAGED);
    EXPECT_EQ(u.damage, cut < 4 ? QV_DAMAGE_BAD_PREFIX : QV_DAMAGE_CUT_SHORT);
    ASSERT_LT(u.bytes.size(), input.size());
    EXPECT_TRUE(std::equal(u.bytes.begin(), u.bytes.end(), input.begin()));
    EXPECT_GE(u.bytes.size(), before);
    before = u.bytes.size();

    MemoryEnds ends;
    ends.input = cutStream;
    ends.chunk = 333;
    qv_stream s = ends.Stream();
    EXPECT_EQ(qv_unpack_stream(&s), QV_DAMAGED);
    EXPECT_EQ(s.bytes_out, u.bytes.size());
    EXPECT_TRUE(ends.output == u.bytes);
  }
  EXPECT_GT(before + 60, input.size());
}

// 1000 equal bytes code as one literal, 16 matches of 60 and a last match
// of 39: prefixes that end inside a match, or that need more than the
// stream holds, are damage; one that ends between two tokens is not.
TEST(UnpackInMemory, PrefixesThatDisagreeWithTheBits) {
  const Bytes input(1000, 'x');
  const Bytes stream = Pack(input);
  struct Case {
    std::int32_t prefix;
    qv_result result;
    qv_damage damage;
  };
  const Case cases[] = {
      {1000, QV_OK, QV_DAMAGE_NONE},
      {961, QV_OK, QV_DAMAGE_NONE},  // 1 + 16 * 60: a token boundary
      {999, QV_DAMAGED, QV_DAMAGE_MATCH_PAST_SIZE},
      {30, QV_DAMAGED, QV_DAMAGE_MATCH_PAST_SIZE},
      {1001, QV_DAMAGED, QV_DAMAGE_CUT_SHORT},
      {-1, QV_DAMAGED, QV_DAMAGE_BAD_PREFIX},
      {INT32_MIN, QV_DAMAGED, QV_DAMAGE_BAD_PREFIX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    Bytes changed = stream;
    const auto value = static_cast<std::uint32_t>(c.prefix);
    for (int i = 0; i < 4; ++i) changed[i] = static_cast<std::uint8_t>(value >> (8 * i));
    const Unpacked u = Unpack(changed, 2000);
    EXPECT_EQ(u.result, c.result);
    EXPECT_EQ(u.damage, c.damage);
    if (c.result == QV_OK) {
      EXPECT_TRUE(u.bytes == Bytes(static_cast<std::size_t>(c.prefix), 'x'));
    }
  }
}

TEST(UnpackInMemory, TrailingBytesAreIgnoredAndTheBufferMustHoldThePrefix) {
  const Bytes input = SampleText(3000);
  Bytes stream = Pack(input);
  stream.insert(stream.end(), {1, 2, 3, 4, 5});
  EXPECT_TRUE(Unpack(stream, input.size()).bytes == input);
  const Unpacked small = Unpack(stream, input.size() - 1);
  EXPECT_EQ(small.result, QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.damage, QV_DAMAGE_NONE);
  const Unpacked empty = Unpack(Bytes(4, 0), 0);
  EXPECT_EQ(empty.result, QV_OK);
  EXPECT_TRUE(empty.bytes.empty());
}

TEST(Arguments, NullPointersNegativeThreadsAndTooLargeSizesAreRefused) {
  std::uint8_t buffer[16] = {};
  std::size_t size = 7;
  EXPECT_EQ(qv_pack(buffer, 1, buffer, sizeof buffer, nullptr), QV_BAD_ARGUMENT);
  EXPECT_EQ(qv_pack(nullptr, 1, buffer, sizeof buffer, &size), QV_BAD_ARGUMENT);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(qv_pack(buffer, 1, nullptr, 16, &size), QV_BAD_ARGUMENT);
  EXPECT_EQ(qv_pack_threads(buffer, 1, buffer, sizeof buffer, &size, -1), QV_BAD_ARGUMENT);
  EXPECT_EQ(qv_unpack(nullptr, 4, buffer, sizeof buffer, &size), QV_BAD_ARGUMENT);
  // The size is refused before a byte is read, so a small buffer serves.
  EXPECT_EQ(qv_pack(buffer, std::size_t{QV_MAX_ORIGINAL_SIZE} + 1, buffer, sizeof buffer, &size), QV_TOO_LARGE);
  EXPECT_EQ(qv_pack(nullptr, 0, buffer, sizeof buffer, &size), QV_OK);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(qv_pack_stream(nullptr, 1), QV_BAD_ARGUMENT);
  MemoryEnds ends;
  qv_stream noWrite = ends.Stream(false);
  EXPECT_EQ(qv_pack_stream(&noWrite, 0), QV_BAD_ARGUMENT);
  qv_stream s = ends.Stream();
  EXPECT_EQ(qv_pack_stream(&s, std::uint64_t{1} << 31), QV_TOO_LARGE);
}

TEST(ResultTexts, EveryResultAndDamageHasItsOwnText) {
  std::set<std::string> texts;
  for (int r = QV_OK; r <= QV_NO_MEMORY; ++r) texts.insert(qv_result_string(static_cast<qv_result>(r)));
  EXPECT_EQ(texts.size(), 9u);
  EXPECT_STREQ(qv_result_string(QV_DAMAGED), "damaged data");
  // Values no result has (within the range a C++ caller can form).
  EXPECT_NE(qv_result_string(static_cast<qv_result>(15)), nullptr);
  std::set<std::string> damages;
  for (int d = QV_DAMAGE_NONE; d <= QV_DAMAGE_PREFIX_MISMATCH; ++d) {
    damages.insert(qv_damage_string(static_cast<qv_damage>(d)));
  }
  EXPECT_EQ(damages.size(), 5u);
  EXPECT_STREQ(qv_damage_string(QV_DAMAGE_CUT_SHORT), "cut short");
  EXPECT_NE(qv_damage_string(static_cast<qv_damage>(7)), nullptr);
  int major = -1, minor = -1, patch = -1;
  EXPECT_EQ(std::sscanf(qv_version_string(), "%d.%d.%d", &major, &minor, &patch), 3);
}

// --- through callbacks ----------------------------------------------------

TEST(PackThroughCallbacks, GivesTheSameStreamForAnyReadSize) {
  const Bytes input = SampleText(200000);
  const Bytes stream = Pack(input);
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{777}, std::size_t{65536}}) {
    SCOPED_TRACE(chunk);
    for (const int threads : {2, 5}) {  // the parallel pack reads through the same callbacks
      MemoryEnds ends;
      ends.input = input;
      ends.chunk = chunk;
      qv_stream s = ends.Stream();
      s.threads = threads;
      ASSERT_EQ(qv_pack_stream(&s, input.size()), QV_OK);
      EXPECT_TRUE(ends.output == stream) << threads << " threads";
    }
    MemoryEnds ends;
    ends.input = input;
    ends.chunk = chunk;
    qv_stream s = ends.Stream();
    ASSERT_EQ(qv_pack_stream(&s, input.size()), QV_OK);
    EXPECT_TRUE(ends.output == stream);
    EXPECT_EQ(s.bytes_in, input.size());
    EXPECT_EQ(s.bytes_out, stream.size());

    // Bytes after the stream are read but not used.
    MemoryEnds back;
    back.input = stream;
    back.input.insert(back.input.end(), 300, 0x5A);
    back.chunk = chunk;
    qv_stream u = back.Stream();
    ASSERT_EQ(qv_unpack_stream(&u), QV_OK);
    EXPECT_TRUE(back.output == input);
    EXPECT_EQ(u.bytes_out, input.size());
    EXPECT_EQ(u.bytes_used, stream.size());
  }
}

// Progress counts up, at most once per 64 KiB and once at the end, which
// reports the whole.
TEST(PackThroughCallbacks, ReportsProgressInSteps) {
  const Bytes input = SampleText(700000);
  MemoryEnds ends;
  ends.input = input;
  qv_stream s = ends.Stream();
  ASSERT_EQ(qv_pack_stream(&s, input.size()), QV_OK);
  MemoryEnds back;
  back.input = ends.output;
  qv_stream u = back.Stream();
  ASSERT_EQ(qv_unpack_stream(&u), QV_OK);
  for (const auto* calls : {&ends.progress, &back.progress}) {
    ASSERT_FALSE(calls->empty());
    EXPECT_EQ(calls->back(), std::make_pair(std::uint64_t{input.size()}, std::uint64_t{input.size()}));
    EXPECT_LE(calls->size(), input.size() / 65536 + 2);
    for (std::size_t i = 1; i + 1 < calls->size(); ++i) {
      EXPECT_GE((*calls)[i].first, (*calls)[i - 1].first + 65536);
      EXPECT_EQ((*calls)[i].second, input.size());
    }
  }
}

TEST(PackThroughCallbacks, AnInputOfAnotherSizeThanAnnouncedIsAnError) {
  const Bytes input = SampleText(20000);
  for (const std::uint64_t announced : {std::uint64_t{19999}, std::uint64_t{20001}, std::uint64_t{0}}) {
    SCOPED_TRACE(announced);
    MemoryEnds ends;
    ends.input = input;
    qv_stream s = ends.Stream();
    EXPECT_EQ(qv_pack_stream(&s, announced), QV_IO);
    EXPECT_LE(ends.taken, announced + 1);  // never asked far beyond the size
  }
}

TEST(Callbacks, FailingReadsAndWritesAreIoErrors) {
  const Bytes input = SampleText(50000);
  const Bytes stream = Pack(input);
  struct Case {
    const char* what;
    bool pack;
    std::size_t failReadAfter;
    std::size_t failWriteAfter;
  };
  const Case cases[] = {
      {"pack, first read", true, 0, SIZE_MAX},     {"pack, later read", true, 30000, SIZE_MAX},
      {"pack, first write", true, SIZE_MAX, 0},    {"pack, last write", true, SIZE_MAX, stream.size() - 1},
      {"unpack, first read", false, 0, SIZE_MAX},  {"unpack, later read", false, stream.size() / 2, SIZE_MAX},
      {"unpack, first write", false, SIZE_MAX, 0}, {"unpack, last write", false, SIZE_MAX, input.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryEnds ends;
    ends.input = c.pack ? input : stream;
    ends.failReadAfter = c.failReadAfter;
    ends.failWriteAfter = c.failWriteAfter;
    qv_stream s = ends.Stream();
    EXPECT_EQ(c.pack ? qv_pack_stream(&s, input.size()) : qv_unpack_stream(&s), QV_IO);
  }
}

TEST(UnpackThroughCallbacks, ReportsDamageAndChecksWithoutWriting) {
  const Bytes input = SampleText(20000);
  const Bytes stream = Pack(input);
  MemoryEnds cut;
  cut.input.assign(stream.begin(), stream.end() - 10);
  qv_stream s = cut.Stream();
  EXPECT_EQ(qv_unpack_stream(&s), QV_DAMAGED);
  EXPECT_EQ(s.damage, QV_DAMAGE_CUT_SHORT);

  MemoryEnds whole;
  whole.input = stream;
  qv_stream check = whole.Stream(false);
  EXPECT_EQ(qv_unpack_stream(&check), QV_OK);
  EXPECT_EQ(check.bytes_out, input.size());
}

}  // namespace
}  // namespace qv::library_test
