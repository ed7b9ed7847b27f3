#pragma once
// The server side of one MCP connection: the handshake, then the request loop, with
// requests answered concurrently by a small pool of worker threads.
#include <expected>
#include <optional>
#include <string>

#include "mcp/jsonrpc.hpp"
#include "mcp/protocol.hpp"

namespace orvanel::mcp {

using Outcome = std::expected<Json, RpcError>;

// What a server contributes; the session does the framing, the handshake and the
// answers the server leaves to it. Called from worker threads, possibly at once.
class ServerHandler {
 public:
  virtual ~ServerHandler() = default;

  // The answer to "initialize". The protocol version is settled by the session
  // (`negotiate_protocol_version`) and overrides whatever is set here.
  virtual InitializeResult initialize(const InitializeParams& params) = 0;

  // One request after the handshake. nullopt leaves it to the defaults: an empty
  // result for "ping", empty lists for "prompts/list", "resources/list" and
  // "resources/templates/list", an empty completion for "completion/complete", and
  // -32601 with the method's name as message for anything else.
  virtual std::optional<Outcome> handle_request(const Request& request) = 0;

  // One notification after the handshake; the default ignores it.
  virtual void handle_notification(const Notification&) {}
};

struct ServeError {
  enum class Kind {
    Runtime,    // the worker threads could not be started
    Handshake,  // the connection ended or went wrong before "initialize" was answered
    Internal,   // the request loop itself failed
  };
  Kind kind;
  std::string message;
};

struct ServeConfig {
  // Workers started up front (0: one per hardware thread, at least 2). When all
  // are busy, a request gets a new worker of its own (up to 256), so a blocking
  // call never keeps another request waiting.
  unsigned workers = 0;
};

// Serves one connection read from `in_fd` and written to `out_fd` until the input
// ends. Success once the handshake is done, however the connection then ends.
std::expected<void, ServeError> serve_connection(int in_fd, int out_fd, ServerHandler& handler,
                                                 const ServeConfig& config = {});

// The default answer of a request the handler left alone.
Outcome default_request_answer(const Request& request);

}  // namespace orvanel::mcp
