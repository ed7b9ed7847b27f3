#pragma once
// What the MCP server sends back: tool results, the server information and the
// workspace-relative form of paths.
#include <expected>
#include <filesystem>
#include <string>

#include "mcp/jsonrpc.hpp"
#include "mcp/protocol.hpp"
#include "store/relative_path.hpp"

namespace orvanel::mcp_server {

using mcp::Json;
using mcp::RpcError;

// A tool result: one text item and the error flag.
struct ToolResult {
  std::string text;
  bool is_error = false;

  // {"content": [{"type": "text", "text": ...}], "isError": ...}
  Json to_json() const;
};

using ToolOutcome = std::expected<ToolResult, RpcError>;

// The value as pretty-printed JSON (two spaces per level, ": " after keys, no final
// line feed) in one text item, "isError" false. A value that cannot be written
// (invalid UTF-8) gives -32603 "serialize: {}".
ToolOutcome tool_json_result(const Json& value);

inline constexpr const char* kServerName = "orvanel";
inline constexpr const char* kServerVersion = "0.3.0";

// The instructions for the agent, with the authoring sentence when writing is allowed.
std::string server_instructions(bool read_only);

// The answer to "initialize" (the protocol version is settled by the protocol layer).
mcp::InitializeResult server_information(bool read_only);

using store::workspace_relative_path;

// A path's text with invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace orvanel::mcp_server
