// The waits on a pulse (see progress.h): a short spin, since the other side
// usually publishes within microseconds, then a block in std::atomic::wait.
#include "parallel/progress.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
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
  value_.wait(seen, std::memory_order_seq_cst);
  waiters_.fetch_sub(1, std::memory_order_release);
}

}  // namespace qv::parallel
