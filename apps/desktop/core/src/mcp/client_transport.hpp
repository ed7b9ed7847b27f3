#pragma once
// Building the transport of a client session from an McpTransport record.
#include <expected>
#include <memory>

#include "mcp/client.hpp"
#include "mcp/transport.hpp"

namespace orvanel::mcp::detail {

// A started child process (the trimmed command, its arguments, the used env rows
// on top of the inherited environment, standard input and output piped, standard
// error inherited), or Connection "no command configured" / Spawn.
std::expected<std::unique_ptr<Transport>, McpError> stdio_client_transport(
    const workspace::McpTransport::Stdio& stdio);

// The streamable-HTTP transport with its TLS settings and extra headers; Tls or
// InvalidHeader when they cannot be used. Nothing is sent yet.
std::expected<std::unique_ptr<Transport>, McpError> http_client_transport(const workspace::McpTransport::Http& http);

// The TLS settings an HTTP session uses: its own when they name anything (the
// password fields aside), else those of the enabled host rule matching the URL's
// host with their secrets filled in, else its own.
workspace::TlsConfig host_tls_for_url(const workspace::TlsConfig& tls, std::string_view url);

}  // namespace orvanel::mcp::detail
