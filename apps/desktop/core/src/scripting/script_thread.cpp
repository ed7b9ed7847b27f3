// The script threads: a process-wide pool of threads with the script stack.
// A job goes to an idle thread, or to a new one when none is idle, so any number
// of scripts may run at once; a thread idle for a while ends. Starting threads is
// the costly part of a short script, so threads are kept for the next run (each
// run still builds its own runtime and context).
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>

#include "scripting/scripting.hpp"

namespace orvanel::scripting {
namespace {

constexpr auto kIdleThreadLifetime = std::chrono::seconds(30);

class ScriptPool {
 public:
  std::expected<void, std::string> submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size()) {
      wake_.notify_one();
      return {};
    }
    if (int rc = spawn(); rc != 0) {
      jobs_.pop_back();
      return std::unexpected(std::string("cannot start a script thread: ") + std::strerror(rc));
    }
    return {};
  }

 private:
  int spawn() {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return rc;
    int rc = pthread_attr_setstacksize(&attr, kScriptThreadStackBytes);
    if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, &ScriptPool::thread_main, this);
    pthread_attr_destroy(&attr);
    return rc;
  }

  static void* thread_main(void* self) {
    static_cast<ScriptPool*>(self)->work();
    return nullptr;
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (jobs_.empty()) {
        ++idle_;
        const bool woken = wake_.wait_for(lock, kIdleThreadLifetime, [&] { return !jobs_.empty(); });
        --idle_;
        if (!woken) return;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // A job reports its own failures; nothing may end the thread here.
      }
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
};

// Created on first use and never destroyed: idle threads may still wait on it
// while the process ends.
ScriptPool& pool() {
  static ScriptPool* p = new ScriptPool;
  return *p;
}

}  // namespace

std::expected<void, std::string> start_script_job(std::function<void()> job) { return pool().submit(std::move(job)); }

std::expected<void, std::string> run_script_job(std::function<void()> job) {
  std::promise<std::optional<std::string>> done;
  auto finished = done.get_future();
  auto started = pool().submit([&job, &done] {
    try {
      job();
      done.set_value(std::nullopt);
    } catch (const std::exception& e) {
      done.set_value(std::string(e.what()));
    } catch (...) {
      done.set_value(std::string("the script job ended abnormally"));
    }
  });
  if (!started) return std::unexpected(std::move(started.error()));
  if (auto failure = finished.get()) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace orvanel::scripting
