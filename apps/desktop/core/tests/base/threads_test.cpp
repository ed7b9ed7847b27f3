#include "base/threads.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using orvanel::base::run_detached;

namespace {

// Runs `count` tasks that each wait until all of them have started: if any task
// were queued behind another, the wave would never complete.
std::set<std::thread::id> wave(int count) {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0, finished = 0;
  std::set<std::thread::id> threads;
  for (int i = 0; i < count; ++i)
    run_detached([&] {
      std::unique_lock lock(mutex);
      ++started;
      threads.insert(std::this_thread::get_id());
      changed.notify_all();
      changed.wait(lock, [&] { return started == count; });
      ++finished;
      changed.notify_all();
    });
  std::unique_lock lock(mutex);
  bool done = changed.wait_for(lock, std::chrono::seconds(10), [&] { return finished == count; });
  EXPECT_TRUE(done) << started << " of " << count << " tasks started";
  if (!done) std::abort();  // the tasks still use this frame's variables
  return threads;
}

}  // namespace

TEST(RunDetached, EveryTaskStartsAtOnceAndEndedThreadsTakeTheNextTasks) {
  auto first = wave(12);
  EXPECT_EQ(first.size(), 12u);
  // The first wave's threads are parked now; the next wave runs on them.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto second = wave(12);
  int reused = 0;
  for (auto id : second) reused += first.count(id);
  EXPECT_GT(reused, 0);
  // More tasks than parked threads: the rest get threads of their own.
  auto third = wave(30);
  EXPECT_EQ(third.size(), 30u);
}

TEST(RunDetached, TasksRunOnDeepStacksThatKnowThemselves) {
  EXPECT_FALSE(orvanel::base::on_detached_thread());
  std::promise<std::pair<bool, std::size_t>> seen;
  run_detached([&] {
    pthread_attr_t attr;
    std::size_t stack = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    seen.set_value({orvanel::base::on_detached_thread(), stack});
  });
  auto [marked, stack] = seen.get_future().get();
  EXPECT_TRUE(marked);
  EXPECT_GE(stack, orvanel::base::kDetachedThreadStackBytes);
}
