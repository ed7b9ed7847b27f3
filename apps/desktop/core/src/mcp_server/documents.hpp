#pragma once
// The JSON documents the tools answer with: workspace records turned into the
// shapes an agent reads, with credentials masked. Every builder is pure and
// never fails; objects are sorted maps, arrays keep the records' order.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/jsonrpc.hpp"
#include "workspace/records.hpp"

namespace orvanel::mcp_server {

using mcp::Json;

// {"key", "secret": true} for a secret variable; {"key", "value", "secret": false}
// for any other, whatever its enabled and script flags.
Json variable_to_mcp_json(const workspace::Variable& variable);

// Request: type, name, path, method, protocol. Folder: type, name, path,
// children. Paths are relative to `root`.
Json tree_node_to_mcp_json(const workspace::TreeNode& node, const std::filesystem::path& root);

// {"type": "text", "key", "value"} or {"type": "file", "key", "path", "contentType"}.
Json multipart_fields_to_mcp_json(const std::vector<workspace::MultipartField>& fields);

// {"key", "value", "enabled"} per row, disabled rows included; sensitive values "***".
Json request_headers_to_mcp_json(const std::vector<workspace::KeyValue>& rows);

// {"key", "value"} per header; sensitive values "***".
Json response_headers_to_mcp_json(const std::vector<workspace::KeyValue>& rows);

// {"name", "variables"} per environment.
Json environment_to_mcp_json(const std::vector<workspace::Environment>& environments);

// The body of a stored request by its kind, tagged by "type".
Json request_body_to_mcp_json(const workspace::RequestBody& body);

// A header value as shown: "***" for a non-empty value of a sensitive header.
std::string shown_header_value(std::string_view name, const std::string& value);

// True when the text holds anything but Unicode white space.
bool has_content(std::string_view text);

}  // namespace orvanel::mcp_server
