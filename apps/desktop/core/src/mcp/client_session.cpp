#include "mcp/client_session.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace orvanel::mcp {

namespace {

std::string describe(const RpcError& e) {
  return "MCP error " + std::to_string(e.code) + ": " + e.message;
}

}  // namespace

ClientConnection::ClientConnection(int in_fd, int out_fd, int wake_read, int wake_write,
                                   NotificationHandler on_notification)
    : wake_{wake_read, wake_write}, reader_(in_fd, wake_read), writer_(out_fd),
      on_notification_(std::move(on_notification)) {}

std::expected<std::unique_ptr<ClientConnection>, std::string> ClientConnection::start(
    int in_fd, int out_fd, NotificationHandler on_notification) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed: ") + std::strerror(errno));
  std::unique_ptr<ClientConnection> c(new ClientConnection(in_fd, out_fd, wake[0], wake[1], std::move(on_notification)));
  try {
    c->thread_ = std::thread([raw = c.get()] { raw->read_loop(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("thread failed: ") + e.what());
  }
  return c;
}

ClientConnection::~ClientConnection() {
  char one = 1;
  (void)!::write(wake_[1], &one, 1);
  if (thread_.joinable()) thread_.join();
  fail_pending("connection closed");
  ::close(wake_[0]);
  ::close(wake_[1]);
}

bool ClientConnection::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::future<RequestOutcome> ClientConnection::send_request(const std::string& method, std::optional<Json> params) {
  std::promise<RequestOutcome> promise;
  auto future = promise.get_future();
  RequestId id(next_id_.fetch_add(1));
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      promise.set_value(std::unexpected(RequestFailure{std::nullopt, close_reason_}));
      return future;
    }
    pending_.emplace(id, std::move(promise));
  }
  auto written = writer_.write_line(serialize_message(Request{id, method, std::move(params)}));
  if (!written) {
    std::lock_guard lock(mutex_);
    if (auto it = pending_.find(id); it != pending_.end()) {
      it->second.set_value(std::unexpected(RequestFailure{std::nullopt, written.error()}));
      pending_.erase(it);
    }
  }
  return future;
}

std::expected<void, std::string> ClientConnection::notify(const std::string& method, std::optional<Json> params) {
  return writer_.write_line(serialize_message(Notification{method, std::move(params)}));
}

std::expected<InitializeResult, std::string> ClientConnection::initialize(const Implementation& client,
                                                                          const Json& capabilities) {
  auto answer = send_request(std::string(kInitialize), initialize_request_params(client, capabilities)).get();
  if (!answer) return std::unexpected(answer.error().description);
  auto result = read_initialize_result(*answer);
  if (!result) return std::unexpected(result.error());
  if (auto sent = notify(std::string(kInitialized)); !sent) return std::unexpected(sent.error());
  return result;
}

void ClientConnection::read_loop() {
  std::string reason = "connection closed";
  for (;;) {
    auto line = reader_.next_line();
    if (!line) {
      reason = line.error();
      break;
    }
    if (!*line) break;
    if ((*line)->find_first_not_of(" \t\r") == std::string::npos) continue;
    auto message = parse_message(**line);
    if (!message) {
      // An answer we cannot read still names its request when its id was readable.
      if (auto id = message.error().id) {
        std::lock_guard lock(mutex_);
        if (auto it = pending_.find(*id); it != pending_.end()) {
          it->second.set_value(std::unexpected(RequestFailure{std::nullopt, message.error().error.message}));
          pending_.erase(it);
        }
      }
      continue;
    }
    if (auto* response = std::get_if<Response>(&*message)) {
      std::lock_guard lock(mutex_);
      if (auto it = pending_.find(response->id); it != pending_.end()) {
        it->second.set_value(std::move(response->result));
        pending_.erase(it);
      }
    } else if (auto* error = std::get_if<ErrorResponse>(&*message)) {
      if (!error->id) continue;  // not ours to match
      std::lock_guard lock(mutex_);
      if (auto it = pending_.find(*error->id); it != pending_.end()) {
        it->second.set_value(std::unexpected(RequestFailure{error->error, describe(error->error)}));
        pending_.erase(it);
      }
    } else if (auto* request = std::get_if<Request>(&*message)) {
      answer_peer_request(*request);
    } else if (auto* note = std::get_if<Notification>(&*message)) {
      if (!on_notification_) continue;
      try {
        on_notification_(*note);
      } catch (...) {
        // A failing handler loses its notification, not the connection.
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    close_reason_ = reason;
  }
  fail_pending(reason);
}

// A client offers nothing of its own: "ping" is answered, every other request of
// the peer is refused as an unknown method.
void ClientConnection::answer_peer_request(const Request& request) {
  Message answer = request.method == kPing
                       ? Message(Response{request.id, Json::object()})
                       : Message(ErrorResponse{request.id, RpcError{kMethodNotFound, request.method, std::nullopt}});
  (void)writer_.write_line(serialize_message(answer));
}

void ClientConnection::fail_pending(const std::string& description) {
  std::map<RequestId, std::promise<RequestOutcome>> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_);
  }
  for (auto& [id, promise] : pending) promise.set_value(std::unexpected(RequestFailure{std::nullopt, description}));
}

}  // namespace orvanel::mcp
