// Live streams: server-sent event streams (sse_connect, sse_close) and WebSocket
// sessions (ws_connect, ws_send, ws_close). The commands read their arguments,
// make the stream's event channel with its forwarder, and hand the rest to the
// sse and websocket services.
#include "base/channel.hpp"
#include "base/expected.hpp"
#include "commands/events.hpp"
#include "commands/support.hpp"
#include "sse/sse.hpp"
#include "websocket/websocket.hpp"
#include "workspace/exchange.hpp"
#include "workspace/key_value.hpp"
#include "workspace/results.hpp"
#include "workspace/tls_config.hpp"

namespace orvanel::commands {
namespace {

// Passes the receiving end to start_forwarder under the event name "sse:event". Its signature
// matches open_channel's `forward` parameter, so it is passed as a plain function pointer.
void forward_sse_events(std::shared_ptr<AppHandle> app, base::Receiver<workspace::SseEvent> rx) {
  start_forwarder(std::move(app), std::move(rx), "sse:event");
}

// Same as forward_sse_events, for WebSocket events under "ws:event".
void forward_ws_events(std::shared_ptr<AppHandle> app, base::Receiver<workspace::WsEvent> rx) {
  start_forwarder(std::move(app), std::move(rx), "ws:event");
}

// A stream's channel: the forwarder takes the receiving end, the service the sending end.
template <class Event>
std::function<void(Event)> open_channel(const std::shared_ptr<AppHandle>& app,
                                        void (*forward)(std::shared_ptr<AppHandle>, base::Receiver<Event>)) {
  // The channel's two ends: `rx` goes to the forwarder, and `tx` is captured in the returned
  // callback.
  auto [tx, rx] = base::make_channel<Event>();
  forward(app, std::move(rx));
  // The send result is discarded, so a failed send is never reported back to the service that
  // called the callback.
  return [tx = std::move(tx)](Event e) { (void)tx.send(std::move(e)); };
}

// Opening waits on the network, so it runs on a thread of its own.
void sse_connect(Call c) {
  // The immediately invoked lambda lets TRY return the first missing or malformed argument as its
  // error. sse_connect itself returns void and answers only through `c`.
  auto read = [&]() -> std::expected<std::pair<std::string, workspace::HttpRequestSpec>, std::string> {
    auto id = TRY(c.arg<std::string>("id"));
    auto spec = TRY(c.arg<workspace::HttpRequestSpec>("spec"));
    return std::pair{std::move(id), std::move(spec)};
  }();
  // Argument errors are answered at once, without starting a blocking task.
  if (!read) return c.answer(std::unexpected(read.error()));
  // `c` is moved into the task, which answers it on either path. `c` must not be used after this
  // line.
  c.runtime().run_blocking([c = std::move(c), params = std::move(*read)]() mutable {
    auto sender = open_channel<workspace::SseEvent>(c.app(), forward_sse_events);
    auto opened = sse::sse_connect(params.first, std::move(params.second), std::move(sender));
    // Connect failures are answered with the text sse_error_message gives for the service's error.
    if (!opened) return c.answer(std::unexpected(sse::sse_error_message(opened.error())));
    c.answer(answer_json(unit));
  });
}

// The service's result is not checked, so closing an unknown id still answers unit.
Answer sse_close(Call& c) {
  auto id = TRY(c.arg<std::string>("id"));
  sse::sse_close(id);
  return answer_json(unit);
}

// Gathers ws_connect's four arguments so they move into the blocking task as one value.
struct WsConnectArgs {
  std::string id;
  std::string url;
  std::vector<workspace::KeyValue> headers;
  workspace::TlsConfig tls;
};

// Follows the same steps as sse_connect: read the arguments, answer any argument error at once,
// then open the channel and connect on a blocking thread.
void ws_connect(Call c) {
  auto read = [&]() -> std::expected<WsConnectArgs, std::string> {
    auto id = TRY(c.arg<std::string>("id"));
    auto url = TRY(c.arg<std::string>("url"));
    auto headers = TRY(c.arg<std::vector<workspace::KeyValue>>("headers"));
    auto tls = TRY(c.arg<workspace::TlsConfig>("tls"));
    return WsConnectArgs{std::move(id), std::move(url), std::move(headers), std::move(tls)};
  }();
  if (!read) return c.answer(std::unexpected(read.error()));
  c.runtime().run_blocking([c = std::move(c), a = std::move(*read)]() mutable {
    auto sender = open_channel<workspace::WsEvent>(c.app(), forward_ws_events);
    auto opened = websocket::ws_connect(a.id, a.url, a.headers, a.tls, std::move(sender));
    if (!opened) return c.answer(std::unexpected(websocket::ws_error_message(opened.error())));
    c.answer(answer_json(unit));
  });
}

// Unlike the close commands, a failed send is answered with the websocket service's error text.
Answer ws_send(Call& c) {
  auto id = TRY(c.arg<std::string>("id"));
  auto message = TRY(c.arg<std::string>("message"));
  if (auto sent = websocket::ws_send(id, std::move(message)); !sent)
    return std::unexpected(websocket::ws_error_message(sent.error()));
  return answer_json(unit);
}

Answer ws_close(Call& c) {
  auto id = TRY(c.arg<std::string>("id"));
  websocket::ws_close(id);
  return answer_json(unit);
}

// The two connect bodies take the Call by value and answer it themselves. The rest return an
// Answer and are wrapped in returning<>.
const Command kCommands[] = {
    {"sse_connect", Mode::Async, sse_connect},
    {"sse_close", Mode::Sync, returning<sse_close>},
    {"ws_connect", Mode::Async, ws_connect},
    {"ws_send", Mode::Sync, returning<ws_send>},
    {"ws_close", Mode::Sync, returning<ws_close>},
};

}  // namespace

// A span over the static array, valid for the whole run.
std::span<const Command> stream_commands() { return kCommands; }

}  // namespace orvanel::commands
