/*
 * Converts the workspace guard's path check into a result whose error is the guard's text.
 */
#include "commands/support.hpp"

namespace orvanel::commands {

std::expected<std::string, std::string> guarded(const workspace::WorkspaceGuard& guard, std::string_view path) {
  auto checked = workspace::check_workspace_path(guard, path);
  if (!checked) return std::unexpected(std::string(workspace::guard_error_text(checked.error())));
  return std::move(*checked);
}

}  // namespace orvanel::commands
