// Helpers of the library tests: test data, C API calls that return vectors,
// and callback streams over memory with chunked reads and injected faults.
// Everything here goes through include/qv.h only, as a user of the
// library would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "qv.h"

namespace qv::library_test {

using Bytes = std::vector<std::uint8_t>;

inline std::string DataPath(std::string_view relative) {
  return std::string(QV_TEST_DATA_DIR) + "/" + std::string(relative);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A file that does
// not open is reported as a failure and gives an empty vector.
inline Bytes ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << "cannot open " << path;
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline Bytes FromText(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The same seed gives the same bytes on every platform, because the standard fixes the output of
// mt19937 but not that of the distributions; hence the plain remainder. A smaller alphabet makes
// data that repeats more: 3 gives bytes 0 to 2. It must not be 0.
inline Bytes RandomBytes(std::size_t size, std::uint32_t seed, unsigned alphabet = 256) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % alphabet);
  return bytes;
}

// Text-like bytes that repeat enough to shrink.
inline Bytes SampleText(std::size_t size) {
  static constexpr std::string_view kWords[] = {"kelpie ", "collie ", "herds ", "the ", "sheep ",
                                                "home; ",  "gate ",   "noon. ", "\n"};
  // The fixed seed makes a shorter sample the exact start of a longer one.
  std::mt19937 random(7);
  Bytes bytes;
  while (bytes.size() < size) {
    const std::string_view word = kWords[random() % std::size(kWords)];
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  // The last word usually runs past the size and is cut here.
  bytes.resize(size);
  return bytes;
}

// For inputs that must pack: a failure is reported here, unlike in the helpers below, which return
// the result for the caller to check.
inline Bytes Pack(const Bytes& in) {
  Bytes out(qv_pack_bound(in.size()));
  std::size_t size = 0;
  EXPECT_EQ(qv_pack(in.data(), in.size(), out.data(), out.size(), &size), QV_OK);
  out.resize(size);
  return out;
}

struct Unpacked {
  qv_result result;
  qv_damage damage;
  Bytes bytes;
};

// The capacity is a parameter so tests can make it too small. After damage the vector still holds
// the bytes decoded before it.
inline Unpacked Unpack(const Bytes& stream, std::size_t capacity) {
  Unpacked u{QV_OK, QV_DAMAGE_NONE, Bytes(capacity)};
  std::size_t size = 0;
  u.result = qv_unpack_detail(stream.data(), stream.size(), u.bytes.data(), u.bytes.size(), &size, &u.damage);
  u.bytes.resize(size);
  return u;
}

struct Archive {
  qv_result result;
  Bytes bytes;
};

inline Archive Create(int version, const qv_archive_fields& fields, const Bytes& data) {
  Archive a{QV_OK, Bytes(qv_archive_bound(data.size()))};
  std::size_t size = 0;
  a.result = qv_archive_create(version, &fields, data.data(), data.size(), a.bytes.data(), a.bytes.size(), &size);
  a.bytes.resize(size);
  return a;
}

struct Extracted {
  qv_result result;
  qv_archive_info info;
  Bytes bytes;
};

// The default capacity is 4 MiB, ample for the test data, so callers need not know the original
// size.
inline Extracted Extract(const Bytes& archive, const char* password, std::size_t capacity = 1 << 22) {
  Extracted e{QV_OK, {}, Bytes(capacity)};
  std::size_t size = 0;
  e.result =
      qv_archive_extract(archive.data(), archive.size(), password, e.bytes.data(), e.bytes.size(), &size, &e.info);
  e.bytes.resize(size);
  return e;
}

// The two ends of a callback stream over memory.  Reads deliver at most
// `chunk` bytes at a time; the read after `failReadAfter` bytes and the
// write after `failWriteAfter` bytes fail.
struct MemoryEnds {
  Bytes input;
  std::size_t chunk = 4096;
  // Both the read position and the count that failReadAfter is compared with.
  std::size_t taken = 0;
  std::size_t failReadAfter = SIZE_MAX;
  std::size_t failWriteAfter = SIZE_MAX;
  Bytes output;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

  static ptrdiff_t Read(void* user, void* buffer, size_t capacity) {
    auto& self = *static_cast<MemoryEnds*>(user);
    if (self.taken >= self.failReadAfter) return -1;
    // At the end of the input this is 0, which the library takes as the end; a chunk of 0 would
    // look the same.
    std::size_t n = std::min({capacity, self.chunk, self.input.size() - self.taken});
    // Shortens the read so that it ends exactly at the fault. With a fault at 30000 and full
    // 4096-byte reads, seven give 28672 bytes, the eighth gives 1328 and the ninth fails.
    if (self.failReadAfter != SIZE_MAX) n = std::min(n, self.failReadAfter - self.taken);
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (n > 0) std::memcpy(buffer, self.input.data() + self.taken, n);
    self.taken += n;
    return static_cast<ptrdiff_t>(n);
  }
  static int Write(void* user, const void* data, size_t size) {
    auto& self = *static_cast<MemoryEnds*>(user);
    // A write that would cross the limit stores nothing at all, so a limit one below the full size
    // fails just the last write.
    if (self.output.size() + size > self.failWriteAfter) return 1;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    self.output.insert(self.output.end(), bytes, bytes + size);
    return 0;
  }
  static void Progress(void* user, uint64_t done, uint64_t total) {
    static_cast<MemoryEnds*>(user)->progress.emplace_back(done, total);
  }

  // The stream points back at this object, which must stay in place and outlive it. Without the
  // write callback, unpacking checks the stream and packing is refused.
  qv_stream Stream(bool withWrite = true) {
    qv_stream s{};
    s.read = &Read;
    s.write = withWrite ? &Write : nullptr;
    s.progress = &Progress;
    s.user = this;
    return s;
  }
};

}  // namespace qv::library_test
