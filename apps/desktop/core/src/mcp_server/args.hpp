#pragma once
// The argument records of the MCP tools, their readers and their published schemas.
//
// Each record is read from a "tools/call" request's "arguments" object in one place
// (`parse_tool_params`) and described by one fixed JSON schema text
// (`tool_params_schema`). The readers are written here rather than described to the
// record engine because the agent-facing reasons differ from the engine's: an
// unsigned argument is expected as "usize" (the engine says "u64"), and a refused
// value is reported before a missing field, members visited in byte order of keys.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "mcp/jsonrpc.hpp"

namespace orvanel::mcp_server {

using mcp::Json;
using mcp::RpcError;

struct PathArgs {
  std::string path;
};

struct HistoryArgs {
  std::optional<std::string> path;
  std::optional<std::uint64_t> limit;
};

struct RunRequestArgs {
  std::string path;
  std::optional<std::string> environment;
  std::optional<std::map<std::string, std::string>> variables;
  std::optional<std::uint64_t> max_body_bytes;
};

struct CreateRequestArgs {
  std::string folder;  // empty: the workspace root
  std::string name;
  std::optional<std::string> method;
  std::optional<std::string> url;
};

struct CreateFolderArgs {
  std::string parent;  // empty: the workspace root
  std::string name;
};

struct CreateEnvironmentArgs {
  std::string name;
};

struct SetEnvValueArgs {
  std::string environment;
  std::string key;
  std::string value;
};

// The prefix of every argument error; the dispatcher turns such errors into tool
// results marked as errors.
inline constexpr std::string_view kDeserializePrefix = "failed to deserialize parameters:";

// Reads a record from the call's arguments (absent: an empty object). The error has
// code -32602 and the message "failed to deserialize parameters: {reason}".
template <class Record>
std::expected<Record, RpcError> parse_tool_params(const std::optional<Json>& arguments);

// The record's schema document, "title" (the record's name) included.
template <class Record>
const Json& tool_params_schema();

// The input schema published for a tool: the document without its root "title"
// and "description". Refused unless the root "type" is "object".
std::expected<Json, std::string> published_input_schema(const Json& document);

// The input schema of the tools that take no arguments.
const Json& empty_input_schema();

// How a refused JSON value is named in a reason text: null, boolean `true`,
// integer `5`, floating point `1.5`, string "abc", sequence, map.
std::string unexpected_value_text(const Json& value);

}  // namespace orvanel::mcp_server
