// A counting replacement of the global operator new and delete, for the
// programs that prove what a piece of code allocates.
//
// A test program that links the object library qv_counting_allocator gets
// operator new and delete that count every allocation made while counting
// is on (AllocationsDuring), and can make those allocations fail
// (FailingAllocations) to try out-of-memory paths.  Counting is off outside
// AllocationsDuring, so the test framework's own allocations never count.
// The replacement lives in an object library, not a static one: an archive
// member that only defines operator new might not be linked at all.
#pragma once

#include <functional>

namespace qv::test {

// The allocations that `run` makes, and nothing else.
long AllocationsDuring(const std::function<void()>& run);

// While one lives, every counted allocation fails (new throws
// std::bad_alloc, the nothrow forms return null); counting is on meanwhile.
class FailingAllocations {
 public:
  FailingAllocations();
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace qv::test
