// The library's calls allocate their working state once, when they start,
// whatever the size of the data: nothing grows while a stream is coded.
// And a failed allocation is QV_NO_MEMORY, not a crash or an exception.
//
// This program replaces the global operator new and delete with counting
// ones; the shared library's allocations come here too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/libqv/library_test_support.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<bool> failing{false};
std::atomic<long> allocations{0};

void* CountedAllocation(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (failing.load(std::memory_order_relaxed)) throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return CountedAllocation(size); }
void* operator new[](std::size_t size) { return CountedAllocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedAllocation(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace qv::library_test {
namespace {

template <class Call>
long AllocationsDuring(Call call) {
  allocations = 0;
  counting = true;
  call();
  counting = false;
  return allocations.load();
}

struct Prepared {
  Bytes data;
  Bytes stream;
  Bytes archive;
  Bytes out;
};

Prepared Prepare(std::size_t size) {
  Prepared p{SampleText(size), {}, {}, {}};
  p.stream = Pack(p.data);
  p.archive = Create(QV_V206, {"A.TXT", "pw", 0, 0}, p.data).bytes;
  p.out.resize(qv_archive_bound(size));
  return p;
}

TEST(Allocations, OneWorkingStatePerCallWhateverTheSize) {
  for (const std::size_t size : {std::size_t{100}, std::size_t{600000}}) {
    SCOPED_TRACE(size);
    Prepared p = Prepare(size);
    std::size_t outSize = 0;
    EXPECT_EQ(AllocationsDuring([&] {
                EXPECT_EQ(qv_pack(p.data.data(), p.data.size(), p.out.data(), p.out.size(), &outSize), QV_OK);
              }),
              1);
    EXPECT_EQ(AllocationsDuring([&] {
                EXPECT_EQ(qv_unpack(p.stream.data(), p.stream.size(), p.out.data(), p.out.size(), &outSize), QV_OK);
              }),
              1);
    const qv_archive_fields fields{"A.TXT", "pw", 0, 0};
    EXPECT_EQ(AllocationsDuring([&] {
                EXPECT_EQ(qv_archive_create(QV_V206, &fields, p.data.data(), p.data.size(), p.out.data(), p.out.size(),
                                            &outSize),
                          QV_OK);
              }),
              1);
    qv_archive_info info{};
    EXPECT_EQ(AllocationsDuring([&] {
                EXPECT_EQ(qv_archive_extract(p.archive.data(), p.archive.size(), "pw", p.out.data(), p.out.size(),
                                             &outSize, &info),
                          QV_OK);
              }),
              1);
    MemoryEnds ends;
    ends.input = p.data;
    ends.output.reserve(p.stream.size());
    ends.progress.reserve(64);
    qv_stream s = ends.Stream();
    EXPECT_EQ(AllocationsDuring([&] { EXPECT_EQ(qv_pack_stream(&s, p.data.size()), QV_OK); }), 1);
    EXPECT_EQ(AllocationsDuring([&] { EXPECT_EQ(qv_probe(p.archive.data(), p.archive.size(), &info), QV_OK); }), 0);
  }
}

TEST(Allocations, AFailedAllocationIsNoMemory) {
  Prepared p = Prepare(5000);
  std::size_t outSize = 0;
  failing = true;
  counting = true;
  EXPECT_EQ(qv_pack(p.data.data(), p.data.size(), p.out.data(), p.out.size(), &outSize), QV_NO_MEMORY);
  EXPECT_EQ(qv_unpack(p.stream.data(), p.stream.size(), p.out.data(), p.out.size(), &outSize), QV_NO_MEMORY);
  qv_archive_info info{};
  EXPECT_EQ(qv_archive_extract(p.archive.data(), p.archive.size(), "pw", p.out.data(), p.out.size(), &outSize, &info),
            QV_NO_MEMORY);
  counting = false;
  failing = false;
  EXPECT_EQ(outSize, 0u);
}

}  // namespace
}  // namespace qv::library_test
