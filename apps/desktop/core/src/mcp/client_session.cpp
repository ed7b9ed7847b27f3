/*
 * Wraps a Transport with JSON-RPC request matching for the client side. `start` gives the
 * transport a Sink whose callbacks send incoming text to `on_message`, transport-level request
 * failures to `answer`, and the end of the stream to `on_closed`. `send_request` stores an
 * AnswerHandler in `pending_` under a fresh id before the message goes out. `answer` takes each
 * handler out under `mutex_` and runs it outside the lock. Once closed, the first close reason is
 * kept, later requests are refused at once, and `fail_pending` empties `pending_` so no caller
 * waits forever.
 */
#include "mcp/client_session.hpp"

namespace orvanel::mcp {

namespace {

std::string describe(const RpcError& e) {
  return "MCP error " + std::to_string(e.code) + ": " + e.message;
}

}  // namespace

ClientConnection::ClientConnection(std::unique_ptr<Transport> transport, NotificationHandler on_notification)
    : transport_(std::move(transport)), on_notification_(std::move(on_notification)) {}

std::expected<std::unique_ptr<ClientConnection>, std::string> ClientConnection::start(
    std::unique_ptr<Transport> transport, NotificationHandler on_notification) {
  // Plain `new` because the constructor is private, which `make_unique` cannot reach.
  std::unique_ptr<ClientConnection> c(new ClientConnection(std::move(transport), std::move(on_notification)));
  Transport::Sink sink;
  // The callbacks hold a raw pointer and run on transport threads. They stay valid only because
  // the destructor stops the transport before any member is destroyed.
  ClientConnection* raw = c.get();
  sink.message = [raw](std::string_view text) { return raw->on_message(text); };
  sink.request_failed = [raw](const RequestId& id, std::string description) {
    raw->answer(id, std::unexpected(RequestFailure{std::nullopt, std::move(description)}));
  };
  sink.closed = [raw](std::string reason) { raw->on_closed(reason); };
  // On failure `c` is destroyed here, so its destructor still stops the transport and fails the
  // empty pending map.
  if (auto started = c->transport_->start(std::move(sink)); !started) return std::unexpected(started.error());
  return c;
}

std::expected<std::unique_ptr<ClientConnection>, std::string> ClientConnection::start(
    int in_fd, int out_fd, NotificationHandler on_notification) {
  return start(fd_transport(in_fd, out_fd), std::move(on_notification));
}

ClientConnection::~ClientConnection() {
  transport_->stop();
  fail_pending("connection closed");
}

bool ClientConnection::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::future<RequestOutcome> ClientConnection::send_request(const std::string& method, std::optional<Json> params) {
  // Held by shared_ptr because std::function needs a copyable callable and a promise can only be
  // moved.
  auto promise = std::make_shared<std::promise<RequestOutcome>>();
  auto future = promise->get_future();
  send_request(method, std::move(params), false,
               [promise](RequestOutcome outcome) { promise->set_value(std::move(outcome)); });
  return future;
}

void ClientConnection::send_request(const std::string& method, std::optional<Json> params, bool progress_token,
                                    AnswerHandler on_answer) {
  // The atomic counter gives concurrent callers distinct ids, starting at 0.
  RequestId id(next_id_.fetch_add(1));
  // The token is the request's own id as `RequestId::to_json` renders it, so progress
  // notifications can be matched to the request. Absent params first become an empty object.
  if (progress_token) {
    if (!params) params = Json::object();
    (*params)["_meta"]["progressToken"] = id.to_json();
  }
  {
    std::unique_lock lock(mutex_);
    // The closed check and the emplace share one lock, so no handler is added after `on_closed`
    // has drained the map. The handler runs after unlocking, so it may call back into the
    // connection without deadlocking on `mutex_`.
    if (closed_) {
      std::string reason = close_reason_;
      lock.unlock();
      on_answer(std::unexpected(RequestFailure{std::nullopt, reason}));
      return;
    }
    // Registered before sending, so an answer that the reader thread delivers before `send`
    // returns still finds its handler.
    pending_.emplace(id, std::move(on_answer));
  }
  auto sent = transport_->send(Request{id, method, std::move(params)});
  // If an answer already arrived, `answer` finds no entry and this failure is dropped.
  if (!sent) answer(id, std::unexpected(RequestFailure{std::nullopt, sent.error()}));
}

std::expected<void, std::string> ClientConnection::notify(const std::string& method, std::optional<Json> params) {
  return transport_->send(Notification{method, std::move(params)});
}

std::expected<InitializeResult, std::string> ClientConnection::initialize(const Implementation& client,
                                                                          const Json& capabilities) {
  // Blocks the calling thread until the answer or a failure fills the future.
  auto answer = send_request(std::string(kInitialize), initialize_request_params(client, capabilities)).get();
  if (!answer) return std::unexpected(answer.error().description);
  auto result = read_initialize_result(*answer);
  if (!result) return std::unexpected(result.error());
  // "initialized" goes out only after the result has been read. If it cannot be sent, the read
  // result is discarded.
  if (auto sent = notify(std::string(kInitialized)); !sent) return std::unexpected(sent.error());
  return result;
}

// Erasing under the lock means each id is answered at most once. Unknown, repeated or already
// failed ids are dropped silently.
void ClientConnection::answer(const RequestId& id, RequestOutcome outcome) {
  AnswerHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    handler = std::move(it->second);
    pending_.erase(it);
  }
  try {
    handler(std::move(outcome));
  } catch (...) {
    // A failing handler loses its answer, not the connection.
  }
}

// Returns an error only when the whole connection must end. The fd transport's reader then stops
// reading.
std::expected<void, std::string> ClientConnection::on_message(std::string_view text) {
  auto message = parse_message(text);
  if (!message) {
    const ParseFailure& failure = message.error();
    // An answer we cannot read still names its request when its id was readable.
    if (failure.id) {
      answer(*failure.id, std::unexpected(RequestFailure{std::nullopt, failure.error.message}));
    } else if (failure.over_limit) {
      // Nested past the reader's limit: it may have answered any request, so none
      // can be trusted to get its answer any more.
      on_closed(failure.error.message);
      return std::unexpected(failure.error.message);
    }
    return {};
  }
  if (auto* response = std::get_if<Response>(&*message)) {
    answer(response->id, std::move(response->result));
  } else if (auto* error = std::get_if<ErrorResponse>(&*message)) {
    // An error answer with no id cannot be matched, so it is dropped.
    if (!error->id) return {};  // not ours to match
    answer(*error->id, std::unexpected(RequestFailure{error->error, describe(error->error)}));
  } else if (auto* request = std::get_if<Request>(&*message)) {
    // Peer requests are answered on the thread that read them.
    answer_peer_request(*request);
  } else if (auto* note = std::get_if<Notification>(&*message)) {
    if (!on_notification_) return {};
    try {
      on_notification_(*note);
    } catch (...) {
      // A failing handler loses its notification, not the connection.
    }
  }
  return {};
}

// Runs for a local abandon, a reader's end, or an over-limit message, and may run more than once.
void ClientConnection::on_closed(const std::string& reason) {
  std::string first;
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      closed_ = true;
      close_reason_ = reason;
    }
    first = close_reason_;  // the cause, not the reader's stop that follows it
  }
  // Fails whatever is still pending with the first reason recorded.
  fail_pending(first);
}

// A client offers nothing of its own: "ping" is answered, every other request of
// the peer is refused as an unknown method.
void ClientConnection::answer_peer_request(const Request& request) {
  // The unknown method's name becomes the error message; a failed send of this reply is ignored.
  Message answer = request.method == kPing
                       ? Message(Response{request.id, Json::object()})
                       : Message(ErrorResponse{request.id, RpcError{kMethodNotFound, request.method, std::nullopt}});
  (void)transport_->send(answer);
}

// `pending_` is swapped out under the lock and the handlers run outside it. Each one gets exactly
// one failure, and a throwing handler does not stop the rest.
void ClientConnection::fail_pending(const std::string& description) {
  std::map<RequestId, AnswerHandler> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_);
  }
  for (auto& [id, handler] : pending) {
    try {
      handler(std::unexpected(RequestFailure{std::nullopt, description}));
    } catch (...) {
    }
  }
}

}  // namespace orvanel::mcp
