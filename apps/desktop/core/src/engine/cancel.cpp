/*
 * Copies of a CancelToken share one State through a shared_ptr, so they all see the same flag.
 * cancel sets the flag, runs and clears the registered callbacks, and wakes any wait_for.
 * CancelRegistry maps request ids to tokens, so another thread can cancel a running request by its
 * id.
 */
#include "engine/cancel.hpp"

#include <condition_variable>
#include <vector>

namespace orvanel::engine {

struct CancelToken::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool cancelled = false;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  {
    // Callbacks run under the lock, so that remove_callback returns only once a
    // running callback has finished: whatever a callback touches may be freed
    // right after its owner removed it.
    std::lock_guard lock(state_->mutex);
    // A second cancel returns here, so each callback runs at most once.
    if (state_->cancelled) return;
    state_->cancelled = true;
    for (auto& [id, fn] : state_->callbacks) fn();
    state_->callbacks.clear();
  }
  state_->cv.notify_all();
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

bool CancelToken::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // The wait returns true as soon as the token is cancelled and false on timeout; the predicate
  // guards against spurious wake-ups.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->cancelled; });
}

std::uint64_t CancelToken::add_callback(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mutex);
    // After cancellation the callback runs at once on the caller's thread and gets id 0, which no
    // stored callback has because ids start at 1.
    if (!state_->cancelled) {
      auto id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void CancelToken::remove_callback(std::uint64_t id) const {
  std::lock_guard lock(state_->mutex);
  state_->callbacks.erase(id);
}

CancelToken CancelRegistry::register_request(const std::string& id) {
  CancelToken token;
  std::lock_guard lock(mutex_);
  // Registering an id again replaces the older token; unregister_request checks same_as, so a
  // finished older request cannot remove the newer entry.
  entries_.insert_or_assign(id, token);
  return token;
}

void CancelRegistry::unregister_request(const std::string& id, const CancelToken& own) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second.same_as(own)) entries_.erase(it);
}

void CancelRegistry::cancel_request(const std::string& id) {
  CancelToken token;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    token = it->second;
  }
  // Waking the request happens outside the registry's lock.
  token.cancel();
}

bool CancelRegistry::contains(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return entries_.count(id) != 0;
}

CancelRegistry& cancel_registry() {
  static CancelRegistry registry;
  return registry;
}

}  // namespace orvanel::engine
