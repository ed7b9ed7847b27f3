/*
 * Builds the command line for the test's Node ws server and forms its addresses, picking ws or wss
 * and http or https by whether TLS files were given, with the port read from the running peer.
 */
#include "ws_peer.hpp"

#include <vector>

namespace orvanel::test {

namespace {

// Script path first, then the certificate and key as two more arguments only when TLS is given.
std::vector<std::string> server_args(const std::optional<std::pair<std::string, std::string>>& tls) {
  std::vector<std::string> args = {WsPeer::folder() + "/server.mjs"};
  if (tls) {
    args.push_back(tls->first);
    args.push_back(tls->second);
  }
  return args;
}

}  // namespace

std::string WsPeer::folder() { return std::string(ORVANEL_SOURCE_DIR) + "/apps/desktop/core/tests/websocket/peer"; }

// Only whether TLS was asked for is kept; the file paths go to the server's arguments.
WsPeer::WsPeer(std::optional<std::pair<std::string, std::string>> tls) : tls_(tls.has_value()), node_(server_args(tls)) {}

std::string WsPeer::url(const std::string& path) const {
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + path;
}

std::string WsPeer::log_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + "/log";
}

}  // namespace orvanel::test
