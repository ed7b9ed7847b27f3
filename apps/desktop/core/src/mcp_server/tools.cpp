#include "mcp_server/tools.hpp"

#include <system_error>

namespace orvanel::mcp_server {

// The tools read and write the workspace through the store and send requests through
// the engine. Until those services are part of the build, each tool checks what it
// can check itself (its arguments, its paths) and then answers that the service is
// missing.

namespace {

RpcError missing(const char* service) {
  return RpcError{mcp::kInternalError, std::string(service) + " is not available in this build yet", std::nullopt};
}

constexpr const char* kStore = "the workspace store";
constexpr const char* kEngine = "the request engine";

// The folder argument of the authoring tools must name an existing folder.
std::expected<std::filesystem::path, RpcError> existing_folder(const WorkspaceMcpServer& server,
                                                               const std::string& argument) {
  auto folder = resolve_tool_path(server, argument);
  if (!folder) return folder;
  std::error_code ec;
  if (!std::filesystem::is_directory(*folder, ec))
    return std::unexpected(RpcError{mcp::kInvalidParams, "not a folder: " + argument, std::nullopt});
  return folder;
}

}  // namespace

ToolOutcome list_workspace(const WorkspaceMcpServer&) { return std::unexpected(missing(kStore)); }

ToolOutcome get_request(const WorkspaceMcpServer& server, PathArgs args) {
  if (auto p = resolve_tool_path(server, args.path); !p) return std::unexpected(p.error());
  return std::unexpected(missing(kStore));
}

ToolOutcome list_environments(const WorkspaceMcpServer&) { return std::unexpected(missing(kStore)); }

ToolOutcome run_request(const WorkspaceMcpServer& server, RunRequestArgs args) {
  if (auto p = resolve_tool_path(server, args.path); !p) return std::unexpected(p.error());
  return std::unexpected(missing(kEngine));
}

ToolOutcome get_history(const WorkspaceMcpServer&, HistoryArgs) { return std::unexpected(missing(kStore)); }

ToolOutcome create_request(const WorkspaceMcpServer& server, CreateRequestArgs args) {
  if (auto f = existing_folder(server, args.folder); !f) return std::unexpected(f.error());
  return std::unexpected(missing(kStore));
}

ToolOutcome create_folder(const WorkspaceMcpServer& server, CreateFolderArgs args) {
  if (auto f = existing_folder(server, args.parent); !f) return std::unexpected(f.error());
  return std::unexpected(missing(kStore));
}

ToolOutcome create_environment(const WorkspaceMcpServer&, CreateEnvironmentArgs) {
  return std::unexpected(missing(kStore));
}

ToolOutcome set_environment_value(const WorkspaceMcpServer&, SetEnvValueArgs) {
  return std::unexpected(missing(kStore));
}

}  // namespace orvanel::mcp_server
