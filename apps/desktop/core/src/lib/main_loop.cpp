/*
 * Runs posted tasks one at a time on whichever thread calls run, taking them first in, first out.
 */
#include "lib/main_loop.hpp"

namespace orvanel::lib {

void MainLoop::post(std::move_only_function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void MainLoop::run() {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
      // Quit is tested before the queue, so tasks still pending when quit is called never run.
      if (quit_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task runs with the lock released, so it can post more tasks without deadlocking.
    task();
  }
}

void MainLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
}

}  // namespace orvanel::lib
