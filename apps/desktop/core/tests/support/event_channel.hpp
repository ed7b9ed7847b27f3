#pragma once
// The receiving end of a stream's event channel in tests: hand out the sending
// end with sender(); the events arrive as compact JSON texts, in order, and the
// channel counts as closed once every copy of the sending end has been released.
// Sending ends may outlive the object (a test that stops early): they then feed
// state nobody reads.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace orvanel::test {

template <class Event>
class EventChannel {
 public:
  // Call once per channel: the copies of what it returns are the sending ends.
  std::function<void(Event)> sender() {
    auto alive = std::shared_ptr<State>(state_.get(), [keep = state_](State* s) { s->release(); });
    return [alive](Event e) { alive->push(codec::to_json(e)); };
  }
  // Every event, once the channel has closed (or the limit has passed).
  std::vector<std::string> wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    s.cv.wait_for(lock, limit, [&] { return s.closed; });
    return s.events;
  }
  // The events, once there are at least `n` (or the limit has passed).
  std::vector<std::string> wait_count(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    s.cv.wait_for(lock, limit, [&] { return s.events.size() >= n; });
    return s.events;
  }
  bool closed() {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> events;
    bool closed = false;
    void push(std::string json) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(json));
      cv.notify_all();
    }
    void release() {
      std::lock_guard lock(mutex);
      closed = true;
      cv.notify_all();
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orvanel::test
