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
#include <thread>

#include "mcp/framing.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/protocol.hpp"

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

  // Reads the peer's messages from `in_fd` on a thread of its own and writes to
  // `out_fd`. The descriptors are not owned and must stay open until the connection
  // is destroyed. `on_notification` runs on the reading thread. Fails only when the
  // system refuses a pipe or a thread.
  static std::expected<std::unique_ptr<ClientConnection>, std::string> start(int in_fd, int out_fd,
                                                                            NotificationHandler on_notification = {});
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Sends a request under a fresh id (0, 1, 2, ...). The future holds the answer, or
  // a failure once the connection has ended without one. Dropping the future
  // abandons the request: a later answer is then ignored.
  std::future<RequestOutcome> send_request(const std::string& method, std::optional<Json> params = std::nullopt);

  std::expected<void, std::string> notify(const std::string& method, std::optional<Json> params = std::nullopt);

  // The handshake: "initialize" with the latest protocol version, an answer in a
  // version this side speaks, then "notifications/initialized".
  std::expected<InitializeResult, std::string> initialize(const Implementation& client,
                                                          const Json& capabilities = Json::object());

  // True once the peer's output has ended (or failed).
  bool closed() const;

 private:
  ClientConnection(int in_fd, int out_fd, int wake_read, int wake_write, NotificationHandler on_notification);
  void read_loop();
  void answer_peer_request(const Request& request);
  void fail_pending(const std::string& description);

  int wake_[2] = {-1, -1};
  LineReader reader_;
  LineWriter writer_;
  NotificationHandler on_notification_;
  std::atomic<std::int64_t> next_id_{0};
  mutable std::mutex mutex_;
  std::map<RequestId, std::promise<RequestOutcome>> pending_;
  bool closed_ = false;
  std::string close_reason_;
  std::thread thread_;
};

}  // namespace orvanel::mcp
