// The library's calls allocate their working state once, when they start,
// whatever the size of the data: nothing grows while a stream is coded.
// And a failed allocation is QV_NO_MEMORY, not a crash or an exception.
//
// This program links the counting operator new and delete of the test
// support; the shared library's allocations come there too.
#include <gtest/gtest.h>

#include "tests/libqv/library_test_support.h"
#include "tests/support/counting_allocator.h"

namespace qv::library_test {
namespace {

using test::AllocationsDuring;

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
  qv_result packed = QV_OK;
  qv_result unpacked = QV_OK;
  qv_result extracted = QV_OK;
  qv_archive_info info{};
  {
    const test::FailingAllocations failing;
    packed = qv_pack(p.data.data(), p.data.size(), p.out.data(), p.out.size(), &outSize);
    unpacked = qv_unpack(p.stream.data(), p.stream.size(), p.out.data(), p.out.size(), &outSize);
    extracted =
        qv_archive_extract(p.archive.data(), p.archive.size(), "pw", p.out.data(), p.out.size(), &outSize, &info);
  }
  EXPECT_EQ(packed, QV_NO_MEMORY);
  EXPECT_EQ(unpacked, QV_NO_MEMORY);
  EXPECT_EQ(extracted, QV_NO_MEMORY);
  EXPECT_EQ(outSize, 0u);
}

}  // namespace
}  // namespace qv::library_test
