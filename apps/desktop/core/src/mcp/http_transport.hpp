#pragma once
// MCP's streamable-HTTP transport, client side, through libcurl: every message is
// POSTed to the endpoint; a request is answered by a JSON body or by an event
// stream that carries the server's notifications and then the answer. The session
// id the server gives in its answer to "initialize" goes with every later request,
// a GET event stream carries what the server sends on its own, and the session is
// ended with DELETE when the transport stops.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mcp/transport.hpp"

namespace orvanel::mcp {

struct HttpTransportOptions {
  std::string endpoint;
  std::vector<std::pair<std::string, std::string>> headers;  // sent with every request
  std::string user_agent;
  // Puts extra roots and a client identity into each TLS context (an SSL_CTX*);
  // false fails the connection. Empty: the library's defaults.
  std::function<bool(void* ssl_ctx)> install_tls;
  bool insecure = false;  // the server's certificate is not verified
};

std::unique_ptr<Transport> http_transport(HttpTransportOptions options);

}  // namespace orvanel::mcp
