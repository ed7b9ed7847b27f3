#pragma once
// Events to the interface: the envelope every event of the core uses, and the
// generic forwarder that emits one stream's events in order.
//
// A stream service fills a base::Sender<Record>; the command that starts the
// stream makes the channel, keeps the sender for the service and starts
//   start_forwarder<WsEvent>(call.app(), std::move(receiver), "ws:event");
// The forwarder ends when the last sender is released and every queued event has
// been emitted. It holds no worker thread while its channel is empty.
#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "base/channel.hpp"
#include "codec/codec.hpp"
#include "commands/app.hpp"
#include "commands/runtime.hpp"

namespace orvanel::commands {

// Letters, digits, "-", "/", ":" and "_" only (and at least one of them).
bool valid_event_name(std::string_view name);

// Sends `payload_json` (compact JSON text, "null" for none) under `name` to every
// listener. Fails with "only alphanumeric, '-', '/', ':', '_' permitted for event
// names: {name}" for a name outside that alphabet.
std::expected<void, std::string> emit(AppHandle& app, std::string_view name, std::string_view payload_json);

// Whether an event only tells how far something has got, so that a carrier whose
// listener is behind may let it go: an MCP call's progress and log notifications,
// which the call's own event channel drops by the same rule. Every other event (a
// stream's messages, a call's results, ends and errors) arrives, in order.
bool progress_like_event(std::string_view name, std::string_view payload_json);

// emit() with a described record as payload, written at this moment.
template <class T>
std::expected<void, std::string> emit_record(AppHandle& app, std::string_view name, const T& payload) {
  std::string text;
  try {
    text = codec::to_json(payload);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return emit(app, name, text);
}

// Where a forwarder emits: on a worker of the runtime (the sender never waits
// for the listeners), or on the sending thread itself, for a sender that has a
// thread of its own and nothing else to do meanwhile (one hop fewer per event).
enum class Drain { OnRuntime, OnSender };

namespace detail {
template <class T>
struct Forwarder : std::enable_shared_from_this<Forwarder<T>> {
  Forwarder(std::shared_ptr<AppHandle> a, base::Receiver<T> r, std::string n, Runtime& rt, Drain d)
      : app(std::move(a)), receiver(std::move(r)), name(std::move(n)), runtime(rt), where(d) {}
  std::shared_ptr<AppHandle> app;
  base::Receiver<T> receiver;
  std::string name;
  Runtime& runtime;
  Drain where;
  std::atomic<bool> scheduled{false};

  std::mutex draining;  // one drain at a time, so events leave in channel order

  void wake() {
    if (scheduled.exchange(true)) return;
    auto self = this->shared_from_this();
    if (where == Drain::OnSender) self->drain();
    else runtime.spawn([self = std::move(self)] { self->drain(); });
  }
  void drain() {
    std::lock_guard lock(draining);
    // Cleared before taking: a value sent from now on schedules another drain.
    scheduled.store(false);
    for (;;) {
      auto next = receiver.try_receive();
      if (auto* value = std::get_if<T>(&next)) {
        (void)emit_record(*app, name, *value);  // a failed emit stops nothing
        continue;
      }
      if (std::holds_alternative<base::ChannelClosed>(next) && app) {
        receiver.on_ready(nullptr);  // lets the forwarder go
        app.reset();
      }
      return;
    }
  }
};
}  // namespace detail

// Starts the forwarder of one stream, detached, on `runtime`.
template <class T>
void start_forwarder(std::shared_ptr<AppHandle> app, base::Receiver<T> receiver, std::string event_name,
                     Runtime& runtime = shared_runtime(), Drain where = Drain::OnRuntime) {
  auto forwarder = std::make_shared<detail::Forwarder<T>>(std::move(app), std::move(receiver), std::move(event_name),
                                                          runtime, where);
  // The wake call owns the forwarder until the channel closes.
  forwarder->receiver.on_ready([forwarder] { forwarder->wake(); });
  forwarder->wake();
}

}  // namespace orvanel::commands
