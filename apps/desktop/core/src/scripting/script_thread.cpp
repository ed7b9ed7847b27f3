// The script threads are the process's detached threads (base/threads.hpp),
// whose stack is far deeper than the engine's own limit. A thread is kept for
// the next run, as starting one is the costly part of a short script; each run
// still builds its own runtime and context. A caller that already is such a
// thread runs the job itself instead of handing it on and waiting.
#include <cstring>
#include <future>

#include "base/threads.hpp"
#include "scripting/scripting.hpp"

namespace orvanel::scripting {

namespace {

// Runs `job`; the failure text when it ends by an exception.
std::optional<std::string> run_guarded(const std::function<void()>& job) {
  try {
    job();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("the script job ended abnormally");
  }
}

}  // namespace

std::expected<void, std::string> start_script_job(std::function<void()> job) {
  // A job reports its own failures; nothing may end the thread here.
  int rc = base::start_detached([job = std::move(job)] { (void)run_guarded(job); });
  if (rc != 0) return std::unexpected(std::string("cannot start a script thread: ") + std::strerror(rc));
  return {};
}

bool on_script_thread() { return base::on_detached_thread(); }

std::expected<void, std::string> run_script_job(std::function<void()> job) {
  std::optional<std::string> failure;
  if (on_script_thread()) {
    failure = run_guarded(job);
  } else {
    std::promise<std::optional<std::string>> done;
    auto finished = done.get_future();
    auto started = start_script_job([&job, &done] { done.set_value(run_guarded(job)); });
    if (!started) return std::unexpected(std::move(started.error()));
    failure = finished.get();
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace orvanel::scripting
