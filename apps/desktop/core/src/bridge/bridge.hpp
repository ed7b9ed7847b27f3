#pragma once
// orvanel-bridge: the command surface served on a loopback HTTP port, for tests
// and for developing the interface in a browser. It links the same command table,
// managed states, forwarders and start-up as the window, with the window's native
// parts answered by the stand-ins of lib/stand_ins.hpp.
//
//   orvanel-bridge [--port N] [FOLDER]
//
// prints "http://127.0.0.1:PORT/?token=TOKEN" once it serves, and ends on end of
// file on standard input, SIGTERM or SIGINT.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanel::bridge {

// One file of the embedded interface.
struct Asset {
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // the content-security policy, ...
};

// The interface's file at a request path ("/", "/_app/x.js"), or none.
using AssetSource = std::function<std::optional<Asset>(std::string_view path)>;

// Installs the embedded interface; until one is installed every such path is 404.
void set_asset_source(AssetSource source);

// Runs the bridge with the arguments after the program path; returns the exit code.
int run_bridge(std::span<const std::string> args);

// Helpers of the request handling, exposed for tests.
std::string percent_decode(std::string_view text);
bool host_allowed(std::string_view host, unsigned port);
bool origin_allowed(std::string_view origin, unsigned port);

}  // namespace orvanel::bridge
