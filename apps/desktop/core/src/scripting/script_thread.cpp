#include <pthread.h>

#include <cstring>
#include <exception>
#include <memory>

#include "scripting/scripting.hpp"

namespace orvanel::scripting {
namespace {

struct Job {
  std::function<void()> fn;
  bool failed = false;  // the job ended by an exception
};

extern "C" void* script_thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    job->fn();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

extern "C" void* detached_script_thread_main(void* arg) {
  std::unique_ptr<Job> job(static_cast<Job*>(arg));
  return script_thread_main(job.get());
}

std::expected<pthread_t, std::string> spawn(Job* job, bool detached) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return std::unexpected(std::string("cannot start a script thread: ") + std::strerror(rc));
  int rc = pthread_attr_setstacksize(&attr, kScriptThreadStackBytes);
  if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(&thread, &attr, detached ? &detached_script_thread_main : &script_thread_main, job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string("cannot start a script thread: ") + std::strerror(rc));
  return thread;
}

}  // namespace

std::expected<void, std::string> start_script_thread(std::function<void()> job) {
  auto owned = std::make_unique<Job>(Job{std::move(job)});
  auto started = spawn(owned.get(), true);
  if (!started) return std::unexpected(std::move(started.error()));
  owned.release();  // the thread deletes it
  return {};
}

std::expected<void, std::string> run_on_script_thread(std::function<void()> job) {
  Job owned{std::move(job)};
  auto started = spawn(&owned, false);
  if (!started) return std::unexpected(std::move(started.error()));
  pthread_join(*started, nullptr);
  if (owned.failed) return std::unexpected(std::string("the script thread ended by an exception"));
  return {};
}

}  // namespace orvanel::scripting
