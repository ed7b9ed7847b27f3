#pragma once
// Registering the workspace's MCP server (`orvanel mcp`) with the AI host
// applications of the current user: the configuration texts to copy, the hosts
// found on this machine, and the one-click write of the server entry into a host's
// JSON configuration (a backup first, then a temporary file renamed over it).
//
// Where the hosts keep their files on this system: Claude Desktop in
// "Claude/claude_desktop_config.json" of the configuration folder (XDG_CONFIG_HOME,
// else HOME/.config), Claude Code in ".claude.json" of HOME (USERPROFILE when HOME
// is not set), Cursor in ".cursor/mcp.json" of HOME.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "workspace/results.hpp"

namespace orvanel::mcp_hosts {

struct HostError {
  std::string message;
};

// The result of `mcp_connect_info`.
using workspace::McpHostStatus;

// One row of the host table.
struct McpHostTarget {
  std::filesystem::path config_path;
  std::string label;
  std::string servers_key = "mcpServers";
  std::string reload_hint;
  bool stdio_type = false;  // the entry gets "type": "stdio"
};

// The path of the running executable; the `orvanel` beside it when this is the
// loopback bridge; the bare name "orvanel" when the system cannot tell.
std::string mcp_server_executable();

// "mcp", then "--allow-write" when allowed, then "--workspace" and the root when given.
std::vector<std::string> mcp_server_args(const std::optional<std::string>& root, bool allow_write);

// {"mcpServers": {"orvanel": {"args": [...], "command": exe}}}, two-space indented.
std::string mcp_server_config_json(std::string_view exe, const std::optional<std::string>& root, bool allow_write);

// Wrapped in double quotes when it holds a space (code 32); else unchanged.
std::string quote_if_spaced(std::string_view text);

std::optional<std::filesystem::path> claude_code_config_path();

// The hosts found, in table order: Claude Desktop, Claude Code, Cursor.
std::vector<std::string> detected_hosts();

// The whole status; `clear_on_exit` is the stored flag, read by the caller.
McpHostStatus connect_info(std::string_view exe, const std::optional<std::string>& root, bool allow_write,
                           bool clear_on_exit);

// Writes the server entry into the host's configuration and answers
// "Added to {label} — {reload hint}.".
std::expected<std::string, HostError> add_to_host(std::string_view host, bool pinned,
                                                  const std::optional<std::string>& root, bool allow_write,
                                                  std::string_view exe);

}  // namespace orvanel::mcp_hosts
