#include "base/threads.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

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

thread_local bool t_detached = false;

void* worker(void* first) {
  t_detached = true;
  std::move_only_function<void()> task = std::move(*static_cast<std::move_only_function<void()>*>(first));
  delete static_cast<std::move_only_function<void()>*>(first);
  Parked& p = parked();
  for (;;) {
    task();
    task = nullptr;  // what the task held goes before the thread waits
    std::unique_lock lock(p.mutex);
    ++p.idle;
    bool given = p.ready.wait_for(lock, kIdleWait, [&] { return !p.tasks.empty(); });
    --p.idle;
    if (!given) return nullptr;
    task = std::move(p.tasks.front());
    p.tasks.pop_front();
  }
}

}  // namespace

int start_detached(std::move_only_function<void()> task) {
  Parked& p = parked();
  {
    std::lock_guard lock(p.mutex);
    // A waiting thread that no queued task has claimed takes it; else a new one.
    if (p.tasks.size() < p.idle) {
      p.tasks.push_back(std::move(task));
      p.ready.notify_one();
      return 0;
    }
  }
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return rc;
  int rc = pthread_attr_setstacksize(&attr, kDetachedThreadStackBytes);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0) {
    auto* first = new std::move_only_function<void()>(std::move(task));
    pthread_t thread{};
    rc = pthread_create(&thread, &attr, &worker, first);
    if (rc != 0) delete first;
  }
  pthread_attr_destroy(&attr);
  return rc;
}

void run_detached(std::move_only_function<void()> task) {
  if (int rc = start_detached(std::move(task)); rc != 0)
    throw std::system_error(rc, std::generic_category(), "cannot start a thread");
}

bool on_detached_thread() { return t_detached; }

}  // namespace orvanel::base
