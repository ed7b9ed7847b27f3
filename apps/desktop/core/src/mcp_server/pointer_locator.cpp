/*
 * Reads the launcher's active-workspace pointer and turns it into a root path and environment, or
 * nothing when no pointer is read.
 */
#include "launch/active_workspace.hpp"
#include "mcp_server/server.hpp"

namespace orvanel::mcp_server {

std::optional<ActiveWorkspace> PointerLocator::read_active_workspace() {
  auto pointer = launch::read_active_workspace();
  if (!pointer) return std::nullopt;
  return ActiveWorkspace{std::filesystem::path(pointer->root), pointer->environment};
}

}  // namespace orvanel::mcp_server
