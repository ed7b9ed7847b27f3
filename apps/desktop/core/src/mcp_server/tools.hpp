#pragma once
// The tool handlers, one per tool; each receives its argument record already read.
#include "mcp_server/server.hpp"
#include "workspace/records.hpp"

namespace orvanel::mcp_server {

// The served workspace, read afresh; a store failure is -32603 with its text.
std::expected<workspace::LoadedWorkspace, RpcError> load_tool_workspace(const WorkspaceMcpServer& server);

ToolOutcome list_workspace(const WorkspaceMcpServer& server);
ToolOutcome get_request(const WorkspaceMcpServer& server, PathArgs args);
ToolOutcome list_environments(const WorkspaceMcpServer& server);
ToolOutcome run_request(const WorkspaceMcpServer& server, RunRequestArgs args);
ToolOutcome get_history(const WorkspaceMcpServer& server, HistoryArgs args);
ToolOutcome create_request(const WorkspaceMcpServer& server, CreateRequestArgs args);
ToolOutcome create_folder(const WorkspaceMcpServer& server, CreateFolderArgs args);
ToolOutcome create_environment(const WorkspaceMcpServer& server, CreateEnvironmentArgs args);
ToolOutcome set_environment_value(const WorkspaceMcpServer& server, SetEnvValueArgs args);

}  // namespace orvanel::mcp_server
