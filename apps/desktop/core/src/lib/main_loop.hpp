#pragma once
// The main thread's loop: synchronous commands, dialogs, the second-start
// hand-over and the exit handling run here, one at a time, in the order posted.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace orvanel::lib {

class MainLoop {
 public:
  void post(std::move_only_function<void()> task);
  // Runs posted tasks on the calling thread until quit() is called.
  void run();
  void quit();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> tasks_;
  bool quit_ = false;
};

}  // namespace orvanel::lib
