#include "base/threads.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace orvanel::base {
namespace {

constexpr auto kIdleWait = std::chrono::seconds(5);

struct Parked {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::move_only_function<void()>> tasks;
  std::size_t idle = 0;  // threads waiting for a task
};

// Never destroyed: parked threads may still wait on it while the process exits.
Parked& parked() {
  static Parked* p = new Parked;
  return *p;
}

void worker(std::move_only_function<void()> task) {
  Parked& p = parked();
  for (;;) {
    task();
    task = nullptr;  // what the task held goes before the thread waits
    std::unique_lock lock(p.mutex);
    ++p.idle;
    bool given = p.ready.wait_for(lock, kIdleWait, [&] { return !p.tasks.empty(); });
    --p.idle;
    if (!given) return;
    task = std::move(p.tasks.front());
    p.tasks.pop_front();
  }
}

}  // namespace

void run_detached(std::move_only_function<void()> task) {
  Parked& p = parked();
  {
    std::lock_guard lock(p.mutex);
    // A waiting thread that no queued task has claimed takes it; else a new one.
    if (p.tasks.size() < p.idle) {
      p.tasks.push_back(std::move(task));
      p.ready.notify_one();
      return;
    }
  }
  std::thread(worker, std::move(task)).detach();
}

}  // namespace orvanel::base
