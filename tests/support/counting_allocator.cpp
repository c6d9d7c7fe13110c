// The counting operator new and delete (see counting_allocator.h).  Plain
// malloc and free underneath; the counters are atomics, so allocations from
// other threads (a library's workers) are counted too.
#include "tests/support/counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Both flags start false by constant initialisation, so allocations made by static constructors
// that run before this file's see a usable value.
std::atomic<bool> counting{false};
std::atomic<bool> failing{false};
std::atomic<long> allocations{0};

// `failing` matters only while `counting` is on, and a refused allocation is counted before the
// throw.
void* CountedAllocation(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (failing.load(std::memory_order_relaxed)) throw std::bad_alloc();
  }
  // malloc(0) may return null, which would pass for lack of memory, so a request for zero bytes
  // asks for one.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return CountedAllocation(size); }
void* operator new[](std::size_t size) { return CountedAllocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // An exception leaving a noexcept function would end the program, so the throw becomes the null
  // that nothrow callers test for.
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

namespace qv::test {

long AllocationsDuring(const std::function<void()>& run) {
  // The count restarts at zero on each call, so calls must not be nested.
  allocations = 0;
  counting = true;
  run();
  counting = false;
  return allocations.load();
}

FailingAllocations::FailingAllocations() {
  // `failing` goes first: in the other order another thread could have an allocation counted that
  // still succeeds.
  failing = true;
  counting = true;
}

FailingAllocations::~FailingAllocations() {
  counting = false;
  failing = false;
}

}  // namespace qv::test
