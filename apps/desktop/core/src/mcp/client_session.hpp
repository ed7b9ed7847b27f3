#pragma once
// The client side of one MCP connection: requests with their own ids, answers matched
// to them, the peer's notifications handed on, and the handshake.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mcp/jsonrpc.hpp"
#include "mcp/protocol.hpp"
#include "mcp/transport.hpp"

namespace orvanel::mcp {

// Why a request got no result: the peer's error answer, or the connection's failure.
struct RequestFailure {
  std::optional<RpcError> error;  // set when the peer answered with an error
  std::string description;        // a sentence for people, in either case
};

using RequestOutcome = std::expected<Json, RequestFailure>;

class ClientConnection {
 public:
  using NotificationHandler = std::function<void(const Notification&)>;
  using AnswerHandler = std::function<void(RequestOutcome)>;

  // Speaks over `transport`. `on_notification` runs on the transport's threads.
  // Fails when the transport cannot start.
  static std::expected<std::unique_ptr<ClientConnection>, std::string> start(std::unique_ptr<Transport> transport,
                                                                            NotificationHandler on_notification = {});
  // Reads the peer's messages from `in_fd` on a thread of its own and writes to
  // `out_fd`. The descriptors are not owned and must stay open until the connection
  // is destroyed.
  static std::expected<std::unique_ptr<ClientConnection>, std::string> start(int in_fd, int out_fd,
                                                                            NotificationHandler on_notification = {});
  // Stops the transport; requests still waiting fail with "connection closed".
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Sends a request under a fresh id (0, 1, 2, ...). The future holds the answer, or
  // a failure once the connection has ended without one. Dropping the future
  // abandons the request: a later answer is then ignored.
  std::future<RequestOutcome> send_request(const std::string& method, std::optional<Json> params = std::nullopt);

  // The same, with the answer handed to `on_answer` (on a transport thread, or at
  // once when the request cannot be sent). With `progress_token` the request's
  // "_meta" carries its own id as progress token. `params` must be an object or
  // absent when a progress token is asked for.
  void send_request(const std::string& method, std::optional<Json> params, bool progress_token,
                    AnswerHandler on_answer);

  std::expected<void, std::string> notify(const std::string& method, std::optional<Json> params = std::nullopt);

  // The handshake: "initialize" with the latest protocol version, an answer in a
  // version this side speaks, then "notifications/initialized".
  std::expected<InitializeResult, std::string> initialize(const Implementation& client,
                                                          const Json& capabilities = Json::object());

  // True once the peer's side has ended (or failed).
  bool closed() const;

  // Ends the connection from any thread: requests waiting and later ones fail with
  // `reason`. The transport itself stops when the connection is destroyed.
  void abandon(const std::string& reason) { on_closed(reason); }

 private:
  ClientConnection(std::unique_ptr<Transport> transport, NotificationHandler on_notification);
  std::expected<void, std::string> on_message(std::string_view text);
  void on_closed(const std::string& reason);
  void answer(const RequestId& id, RequestOutcome outcome);
  void answer_peer_request(const Request& request);
  void fail_pending(const std::string& description);

  std::unique_ptr<Transport> transport_;
  NotificationHandler on_notification_;
  std::atomic<std::int64_t> next_id_{0};
  mutable std::mutex mutex_;
  std::map<RequestId, AnswerHandler> pending_;
  bool closed_ = false;
  std::string close_reason_;
};

}  // namespace orvanel::mcp
