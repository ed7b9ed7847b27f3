#pragma once
// A multi-producer, single-consumer channel.
//
// Senders never wait: values queue in memory in the order they were sent. `send`
// drops nothing; `send_if_room` drops the value when `room` values already wait. The channel closes for the receiver once the last sender is
// released and every queued value has been taken. A receiver may register a wake
// call instead of blocking: it runs (on the sender's thread) after every send and
// once at the close, so a consumer can schedule its draining without holding a
// thread while nothing arrives.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace orvanel::base {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  std::function<void()> wake;  // called without the mutex held
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { add(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `value`; false when the receiver is gone.
  bool send(T value) const { return send_if_room(std::move(value), SIZE_MAX); }

  // Queues `value` unless `room` values already wait (false then: it is dropped).
  bool send_if_room(T value, std::size_t room) const {
    if (!state_) return false;
    std::function<void()> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->queue.size() >= room) return false;
      state_->queue.push_back(std::move(value));
      wake = state_->wake;
    }
    state_->ready.notify_one();
    if (wake) wake();
    return true;
  }

 private:
  friend class Receiver<T>;
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  void add() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    std::function<void()> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) wake = state_->wake;
    }
    state_->ready.notify_all();
    if (wake) wake();
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// What try_receive finds.
struct ChannelEmpty {};
struct ChannelClosed {};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->wake = nullptr;
  }

  // The next value, or none once the channel has closed; blocks while it is empty.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  std::variant<T, ChannelEmpty, ChannelClosed> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      return value;
    }
    if (state_->senders == 0) return ChannelClosed{};
    return ChannelEmpty{};
  }

  // Registers (or, with nullptr, removes) the wake call.
  void on_ready(std::function<void()> wake) {
    std::lock_guard lock(state_->mutex);
    state_->wake = std::move(wake);
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace orvanel::base
