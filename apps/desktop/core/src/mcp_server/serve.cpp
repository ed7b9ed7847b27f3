#include "mcp_server/server.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orvanel::mcp_server {

namespace {

constexpr const char* kNoWorkspace = "no workspace \u2014 open one in Orvanel, or pass --workspace <dir>";
constexpr const char* kMarkerFile = "orvanel.workspace.yaml";

class Dispatcher : public mcp::ServerHandler {
 public:
  explicit Dispatcher(const WorkspaceMcpServer& server) : server_(server) {}
  mcp::InitializeResult initialize(const mcp::InitializeParams&) override { return mcp_server_info(server_); }
  std::optional<mcp::Outcome> handle_request(const mcp::Request& request) override {
    return handle_mcp_request(server_, request);
  }

 private:
  const WorkspaceMcpServer& server_;
};

// While the server runs, standard output belongs to the protocol alone: the protocol
// writes to a private copy of it, and descriptor 1 points at standard error, so that
// a stray write anywhere in the process cannot corrupt the stream.
class ProtocolOutput {
 public:
  explicit ProtocolOutput(int out_fd) : fd_(out_fd) {
    if (out_fd != STDOUT_FILENO) return;
    int copy = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return;
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      ::close(copy);
      return;
    }
    fd_ = copy;
    saved_ = copy;
  }
  ~ProtocolOutput() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  ProtocolOutput(const ProtocolOutput&) = delete;
  ProtocolOutput& operator=(const ProtocolOutput&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
  int saved_ = -1;
};

}  // namespace

std::expected<void, std::string> serve_mcp_workspace(const std::optional<std::filesystem::path>& workspace,
                                                     bool read_only, const ServeOptions& options) {
  // 1. The workspace: the option, else the application's open workspace.
  std::filesystem::path root;
  std::string root_as_passed;
  std::optional<std::string> active_environment;
  if (workspace) {
    root_as_passed = path_text(*workspace);
    std::error_code ec;
    root = std::filesystem::absolute(*workspace, ec);
    if (ec) root = *workspace;
  } else {
    std::optional<ActiveWorkspace> active;
    PointerLocator pointer;
    active = (options.locator ? options.locator : &pointer)->read_active_workspace();
    if (!active) return std::unexpected(std::string(kNoWorkspace));
    root = active->root;
    root_as_passed = path_text(root);
    active_environment = active->environment;
  }

  // 2. The marker file; its content is read only when a tool needs the workspace.
  std::error_code ec;
  if (!std::filesystem::exists(root / kMarkerFile, ec))
    return std::unexpected("not an Orvanel workspace: " + root_as_passed);

  // 3. The state, then 4-5. the connection.
  WorkspaceMcpServer server;
  try {
    server = build_mcp_tool_router(root, active_environment, read_only);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("MCP server error: ") + e.what());
  }
  Dispatcher dispatcher(server);
  ProtocolOutput output(options.out_fd);
  auto served = mcp::serve_connection(options.in_fd, output.fd(), dispatcher, mcp::ServeConfig{options.workers});
  if (served) return {};
  switch (served.error().kind) {
    case mcp::ServeError::Kind::Runtime: return std::unexpected("runtime error: " + served.error().message);
    case mcp::ServeError::Kind::Handshake:
      return std::unexpected("failed to start MCP server: " + served.error().message);
    case mcp::ServeError::Kind::Internal: break;
  }
  return std::unexpected("MCP server error: " + served.error().message);
}

}  // namespace orvanel::mcp_server
