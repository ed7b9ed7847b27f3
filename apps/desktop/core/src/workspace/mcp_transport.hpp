#pragma once
// How the MCP client reaches a server: a started program over its standard
// streams, or HTTP. Read from the "transport" argument of the MCP commands.
#include <string>
#include <variant>
#include <vector>

#include "codec/codec.hpp"
#include "workspace/key_value.hpp"
#include "workspace/tls_config.hpp"

namespace orvanel::workspace {

struct McpTransport {
  struct Stdio {
    std::string command;
    std::vector<std::string> args;
    std::vector<KeyValue> env;
    bool operator==(const Stdio&) const = default;
  };
  struct Http {
    std::string url;
    std::vector<KeyValue> headers;
    TlsConfig tls;
    bool operator==(const Http&) const = default;
  };
  std::variant<Stdio, Http> value;
  bool operator==(const McpTransport&) const = default;
};

inline const codec::Record& describe(codec::Tag<McpTransport::Stdio>) {
  using T = McpTransport::Stdio;
  static const codec::Record r = codec::variant_record<T>(
      "McpTransport::Stdio",
      codec::field<&T::command>("command").required(),
      codec::field<&T::args>("args"),
      codec::field<&T::env>("env"));
  return r;
}

inline const codec::Record& describe(codec::Tag<McpTransport::Http>) {
  using T = McpTransport::Http;
  static const codec::Record r = codec::variant_record<T>(
      "McpTransport::Http",
      codec::field<&T::url>("url").required(),
      codec::field<&T::headers>("headers"),
      codec::field<&T::tls>("tls"));
  return r;
}

inline const codec::Tagged& describe(codec::Tag<McpTransport>) {
  static const codec::Tagged t =
      codec::tagged<McpTransport, &McpTransport::value>("McpTransport", "transport", {{"stdio"}, {"http"}});
  return t;
}

// The "transport" argument of `mcp_connect` and `untrusted_mcp_command`.
inline codec::Result<McpTransport> read_mcp_transport(const nlohmann::json& value) {
  return codec::from_json_value<McpTransport>(value);
}

}  // namespace orvanel::workspace
