#pragma once
// What carries a client's messages: a pair of file descriptors (a child's standard
// streams), or streamable HTTP. The client connection sees only this interface.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mcp/jsonrpc.hpp"

namespace orvanel::mcp {

class Transport {
 public:
  struct Sink {
    // One incoming message, as JSON text. An error when the message broke a bound
    // of the client's: the connection is over, and the transport reads no more.
    std::function<std::expected<void, std::string>(std::string_view text)> message;
    // A request that will get no answer through this transport (its HTTP exchange failed).
    std::function<void(const RequestId& id, std::string description)> request_failed;
    // The peer's side has ended, or it broke a bound of the client's.
    std::function<void(std::string reason)> closed;
  };

  virtual ~Transport() = default;
  // Begins delivering incoming messages to `sink` (from threads of the transport).
  virtual std::expected<void, std::string> start(Sink sink) = 0;
  // Sends one message. A failure here means the message did not leave.
  virtual std::expected<void, std::string> send(const Message& message) = 0;
  // Ends the transport; once it returns the sink is not called any more.
  virtual void stop() = 0;
};

// Lines of JSON over two descriptors, read on a thread of its own. The descriptors
// are not owned.
std::unique_ptr<Transport> fd_transport(int in_fd, int out_fd);

}  // namespace orvanel::mcp
