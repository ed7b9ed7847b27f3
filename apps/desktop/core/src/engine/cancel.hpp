#pragma once
// Cancellation of requests in flight: a shared token per request, and the
// process-wide registry that maps the interface's request ids to tokens.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace orvanel::engine {

// A shared flag with waiters. Cancelling marks it once and wakes every waiter;
// copies share the flag; dropping a copy never cancels.
class CancelToken {
 public:
  CancelToken();
  void cancel() const;
  bool cancelled() const;
  // Blocks until cancelled or until `timeout` passes; true when cancelled.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // Runs `fn` once when the token is cancelled (at once when it already is).
  // Returns an id for remove_callback, which waits for a running `fn` to end.
  // `fn` must be short and must not call back into the token.
  std::uint64_t add_callback(std::function<void()> fn) const;
  void remove_callback(std::uint64_t id) const;
  bool same_as(const CancelToken& other) const { return state_ == other.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class CancelRegistry {
 public:
  // Inserts a new token under `id` (replacing, without cancelling, an earlier one).
  CancelToken register_request(const std::string& id);
  // Removes the entry under `id` only when it still holds `own`: a request that
  // ends never removes the entry of a newer request registered under the same id.
  void unregister_request(const std::string& id, const CancelToken& own);
  // Cancels the token under `id`, if any; the entry stays until its request ends.
  void cancel_request(const std::string& id);
  bool contains(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CancelToken> entries_;
};

// The process-wide registry, created on first use.
CancelRegistry& cancel_registry();

}  // namespace orvanel::engine
