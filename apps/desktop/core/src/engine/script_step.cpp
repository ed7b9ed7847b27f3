/*
 * Runs a request script and waits for it. On a script thread it runs in place, with a stop flag
 * that the cancel token sets. Elsewhere it hands the run to start_script_job and waits on a shared
 * ScriptJob until an outcome, a failure or a cancel arrives. Both paths map the result through
 * result_of.
 */
#include "engine/script_step.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace orvanel::engine {
namespace {

// Shared by the waiting request and the script thread, which may outlive it.
struct ScriptJob {
  // Guards every field below, and done is notified whenever one of them changes.
  std::mutex mutex;
  std::condition_variable done;
  std::optional<scripting::ScriptOutcome> outcome;
  std::optional<std::string> failure;
  bool cancelled = false;
};

// The run itself, on the calling thread; an exception is the failure text.
void run_guarded(const std::string& script, std::map<std::string, std::string> vars,
                 const scripting::ScriptRequest& request, const std::optional<scripting::ScriptResponse>& response,
                 const std::atomic<bool>* stop, std::optional<scripting::ScriptOutcome>& outcome,
                 std::optional<std::string>& failure) {
  // Exceptions are caught here so that none leaves the script thread. `outcome` stays empty
  // whenever `failure` is set.
  try {
    outcome = scripting::run_script_here(script, std::move(vars), request, response,
                                         scripting::kRequestScriptTimeoutMs, stop);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "the script run ended abnormally";
  }
}

// An outcome wins over everything. Neither an outcome nor a failure means the wait ended through a
// cancel.
std::expected<scripting::ScriptOutcome, EngineError> result_of(std::optional<scripting::ScriptOutcome> outcome,
                                                                std::optional<std::string> failure) {
  if (outcome) return std::move(*outcome);
  if (failure) return std::unexpected(EngineError::other("script task failed: " + *failure));
  return std::unexpected(EngineError::cancelled());
}

// A request on a script thread runs its script itself: a cancel interrupts the
// script, whose outcome is then dropped.
std::expected<scripting::ScriptOutcome, EngineError> run_here(std::string script,
                                                              std::map<std::string, std::string> vars,
                                                              scripting::ScriptRequest request,
                                                              std::optional<scripting::ScriptResponse> response,
                                                              const CancelToken* cancel) {
  std::atomic<bool> stop{false};
  std::uint64_t callback = 0;
  // The callback captures the local `stop` by reference, so remove_callback must run before this
  // function returns.
  if (cancel) callback = cancel->add_callback([&stop] { stop.store(true); });
  std::optional<scripting::ScriptOutcome> outcome;
  std::optional<std::string> failure;
  run_guarded(script, std::move(vars), request, response, &stop, outcome, failure);
  if (cancel) cancel->remove_callback(callback);
  // Once a cancel has set the flag, even a finished outcome is dropped.
  if (stop.load()) return std::unexpected(EngineError::cancelled());
  return result_of(std::move(outcome), std::move(failure));
}

}  // namespace

std::expected<scripting::ScriptOutcome, EngineError> run_script_blocking(
    std::string script, std::map<std::string, std::string> vars, scripting::ScriptRequest request,
    std::optional<scripting::ScriptResponse> response, const CancelToken* cancel) {
  // Already on a script thread, the run happens here instead of being handed to another job.
  if (scripting::on_script_thread())
    return run_here(std::move(script), std::move(vars), std::move(request), std::move(response), cancel);

  // Shared ownership keeps the job alive for the script thread after a cancelled waiter has
  // returned.
  auto job = std::make_shared<ScriptJob>();
  auto started = scripting::start_script_job(
      [job, script = std::move(script), vars = std::move(vars), request = std::move(request),
       response = std::move(response)]() mutable {
        std::optional<scripting::ScriptOutcome> outcome;
        std::optional<std::string> failure;
        // No stop flag is passed, so a cancel ends only the wait and this run goes on to its own
        // end.
        run_guarded(script, std::move(vars), request, response, nullptr, outcome, failure);
        std::lock_guard lock(job->mutex);
        job->outcome = std::move(outcome);
        job->failure = std::move(failure);
        job->done.notify_all();
      });
  if (!started) return std::unexpected(EngineError::other("script task failed: " + started.error()));

  std::uint64_t callback = 0;
  // add_callback runs the callback at once for a token that is already cancelled, so an earlier
  // cancel still ends the wait.
  if (cancel)
    callback = cancel->add_callback([job] {
      std::lock_guard lock(job->mutex);
      job->cancelled = true;
      job->done.notify_all();
    });
  std::unique_lock lock(job->mutex);
  // The predicate is checked under the lock, so a notification sent before the wait begins is not
  // lost.
  job->done.wait(lock, [&] { return job->outcome || job->failure || job->cancelled; });
  std::optional<scripting::ScriptOutcome> outcome = std::move(job->outcome);
  std::optional<std::string> failure = std::move(job->failure);
  lock.unlock();
  // Called after unlocking, because remove_callback waits for a running callback, and that
  // callback takes job->mutex.
  if (cancel) cancel->remove_callback(callback);
  // When a cancel and an outcome both arrived, the outcome is returned, because result_of prefers
  // it.
  return result_of(std::move(outcome), std::move(failure));
}

}  // namespace orvanel::engine
