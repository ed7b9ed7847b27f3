#pragma once
// The MCP handshake: protocol versions, the initialize request and its answer.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/jsonrpc.hpp"

namespace orvanel::mcp {

// The protocol versions this implementation speaks, oldest first.
inline constexpr std::array<std::string_view, 5> kSupportedProtocolVersions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};

// The version a client asks for, and a server answers with when it does not know
// the version a client asked for.
inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";

bool is_supported_protocol_version(std::string_view version);

// The server's choice: the client's version when supported, else the latest one.
std::string negotiate_protocol_version(std::string_view requested);

// Name and version of a client or server ("clientInfo", "serverInfo").
struct Implementation {
  std::string name;
  std::string version;

  Json to_json() const;
};

// What a client sends in "initialize".
struct InitializeParams {
  std::string protocol_version;
  Json capabilities = Json::object();
  Implementation client_info;
};

// Reads the "params" of an initialize request; the error is the reason it is refused.
std::expected<InitializeParams, std::string> read_initialize_params(const std::optional<Json>& params);

// The "params" a client sends: the latest version, its capabilities and its information.
Json initialize_request_params(const Implementation& client, const Json& capabilities = Json::object());

// What a server answers "initialize" with.
struct InitializeResult {
  std::string protocol_version;
  Json capabilities = Json::object();
  Implementation server_info;
  std::optional<std::string> instructions;

  Json to_json() const;
};

// Reads a server's answer to "initialize"; refuses a protocol version this side does
// not speak (the client then ends the connection).
std::expected<InitializeResult, std::string> read_initialize_result(const Json& result);

// Method names the protocol layer itself knows.
inline constexpr std::string_view kInitialize = "initialize";
inline constexpr std::string_view kInitialized = "notifications/initialized";
inline constexpr std::string_view kPing = "ping";

}  // namespace orvanel::mcp
