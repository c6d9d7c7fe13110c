// The waits on a pulse (see progress.h): a short spin, since the other side
// usually publishes within microseconds, then a block in std::atomic::wait.
// On Windows the block is WaitOnAddress instead: the MinGW tool chain's C++
// run-time keeps atomic waiters in a pool of its own that can miss a
// wake-up (a run hung now and then under load).
#include "parallel/progress.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#ifdef _WIN32
#include <windows.h>
#endif

namespace qv::parallel {
namespace {

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void Pulse::AwaitChange(std::uint32_t seen) const {
  for (int spin = 0; spin < SpinsBeforeBlocking; ++spin) {
    if (value_.load(std::memory_order_acquire) != seen) return;
    CpuRelax();
  }
  waiters_.fetch_add(1, std::memory_order_seq_cst);
#ifdef _WIN32
  // WaitOnAddress may return without a change (a wake meant for another
  // value, or none at all): the pulse is read again each time.
  while (value_.load(std::memory_order_seq_cst) == seen) {
    std::uint32_t expected = seen;
    ::WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(&value_), &expected, sizeof expected, INFINITE);
  }
#else
  value_.wait(seen, std::memory_order_seq_cst);
#endif
  waiters_.fetch_sub(1, std::memory_order_release);
}

void Pulse::WakeWaiters() {
#ifdef _WIN32
  ::WakeByAddressAll(&value_);
#else
  value_.notify_all();
#endif
}

}  // namespace qv::parallel
