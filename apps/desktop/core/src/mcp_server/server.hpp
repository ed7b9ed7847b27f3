#pragma once
// `orvanel mcp`: one workspace served to an AI agent over standard input and output
// as MCP tools for browsing, running and (when writing is allowed) authoring.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/server_session.hpp"
#include "mcp_server/args.hpp"
#include "mcp_server/results.hpp"
#include "workspace/guard.hpp"

namespace orvanel::mcp_server {

// The workspace the application has open: its root and active environment, as the
// active-workspace pointer tells them.
struct ActiveWorkspace {
  std::filesystem::path root;
  std::optional<std::string> environment;
};

// Finds the application's open workspace. PointerLocator reads the per-user pointer
// file; tests supply their own.
class WorkspaceLocator {
 public:
  virtual ~WorkspaceLocator() = default;
  // The usable pointer (fresh, naming an existing folder), or none.
  virtual std::optional<ActiveWorkspace> read_active_workspace() = 0;
};

// The locator of `orvanel mcp`: the per-user active-workspace pointer file.
class PointerLocator : public WorkspaceLocator {
 public:
  std::optional<ActiveWorkspace> read_active_workspace() override;
};

struct WorkspaceMcpServer;

// One tool: its listing and its call.
struct ToolRoute {
  std::string name;
  std::string description;
  Json input_schema;
  std::function<ToolOutcome(const WorkspaceMcpServer&, const std::optional<Json>& arguments)> call;
};

// The server's state, built once at start and then only read (by several calls at once).
struct WorkspaceMcpServer {
  std::filesystem::path root;  // as found, not made canonical
  std::optional<std::string> active_environment;
  std::map<std::string, ToolRoute> tool_router;
  std::shared_ptr<workspace::WorkspaceGuard> guard;  // the server's own, set to `root`
  bool read_only = true;
};

// The state with its own guard and the tools: five always, four more for authoring
// when `read_only` is false.
WorkspaceMcpServer build_mcp_tool_router(std::filesystem::path root, std::optional<std::string> active_environment,
                                         bool read_only);

// The answer to "initialize".
mcp::InitializeResult mcp_server_info(const WorkspaceMcpServer& server);

// Answers one request after the handshake; nullopt leaves it to the protocol's defaults.
std::optional<mcp::Outcome> handle_mcp_request(const WorkspaceMcpServer& server, const mcp::Request& request);

// The "tools/list" result: every tool, sorted by name, in one page.
Json list_tools(const WorkspaceMcpServer& server);

// `root` joined with a path argument (an absolute argument stands alone), accepted
// when it lies inside the workspace as the system resolves it. Refused with -32602
// "path escapes the workspace: {argument}".
std::expected<std::filesystem::path, RpcError> resolve_tool_path(const WorkspaceMcpServer& server,
                                                                 const std::string& argument);

struct ServeOptions {
  WorkspaceLocator* locator = nullptr;  // none: a PointerLocator
  int in_fd = 0;
  int out_fd = 1;
  unsigned workers = 0;  // 0: one per hardware thread
};

// Finds and checks the workspace, then serves MCP until the client closes the
// connection. A relative `workspace` is made absolute against the current folder.
// The failure is the text to print after "error: ".
std::expected<void, std::string> serve_mcp_workspace(const std::optional<std::filesystem::path>& workspace,
                                                     bool read_only, const ServeOptions& options = {});

}  // namespace orvanel::mcp_server
