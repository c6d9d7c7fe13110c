// Runs a number of independent jobs on a few threads and hands their
// results back in job order: result k is delivered, on the calling thread,
// as soon as jobs 0 to k are done, so output starts before the last job
// ends and never depends on which thread was quicker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::pool {

// work(i) runs on a worker (or on the calling thread when threads <= 1);
// deliver(i) runs on the calling thread in order and returns false to stop
// (jobs not yet started are then left out and not delivered).  Job i starts
// only once fewer than `ahead` jobs before it wait for their delivery, so at
// most `ahead` results are held at once (each may hold a staged output).
inline void RunInOrder(std::size_t count, int threads, const std::function<void(std::size_t)>& work,
                       const std::function<bool(std::size_t)>& deliver, std::size_t ahead = 48) {
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      work(i);
      if (!deliver(i)) return;
    }
    return;
  }
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<char> done(count, 0);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::size_t delivered = 0;  // under `mutex`
  std::condition_variable moved;
  auto worker = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count || stop.load()) return;
      {
        // Indices are taken in order, so the one due for delivery is
        // always running or done: this wait ends.
        std::unique_lock<std::mutex> lock(mutex);
        moved.wait(lock, [&] { return i < delivered + ahead || stop.load(); });
      }
      if (stop.load()) return;
      work(i);
      {
        const std::lock_guard<std::mutex> lock(mutex);
        done[i] = 1;
      }
      finished.notify_all();
    }
  };
  std::vector<std::thread> workers;
  const std::size_t wanted = static_cast<std::size_t>(threads) < count ? static_cast<std::size_t>(threads) : count;
  workers.reserve(wanted);
  for (std::size_t w = 0; w < wanted; ++w) workers.emplace_back(worker);
  for (std::size_t i = 0; i < count; ++i) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      finished.wait(lock, [&] { return done[i] != 0; });
    }
    const bool goOn = deliver(i);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      delivered = i + 1;
      if (!goOn) stop.store(true);
    }
    moved.notify_all();
    if (!goOn) break;
  }
  for (std::thread& t : workers) t.join();
}

}  // namespace qv::pool
