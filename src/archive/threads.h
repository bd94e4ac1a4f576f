// Work shared out to threads, for the waits of many file system calls (or
// the reads of a large index) to overlap.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// Calls work(i) for every i below count, on this thread and on up to
// helpers more (no more than the machine has cores), each taking the next
// i that none has taken; returns when all are done. Where no thread can be
// had, this one does the rest.
template <typename Work>
void forEachOnThreads(size_t count, size_t helpers, const Work& work) {
  std::atomic<size_t> taken{0};
  auto run = [&] {
    for (size_t i; (i = taken++) < count;) work(i);
  };
  helpers = std::min({helpers, count > 0 ? count - 1 : 0,
                      static_cast<size_t>(std::thread::hardware_concurrency())});
  std::vector<std::thread> pool;
  for (size_t k = 0; k < helpers; ++k) {
    try {
      pool.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // no thread to be had: this one does the rest
    }
  }
  run();
  for (std::thread& thread : pool) thread.join();
}
