#include "cli/cli.hpp"

#include "launch/active_workspace.hpp"

namespace orvanel::cli {

std::expected<std::filesystem::path, std::string> cli_workspace_root(const std::optional<std::string>& workspace) {
  if (workspace) {
    // Not checked here: a folder that is no workspace fails when it is loaded.
    return std::filesystem::path(*workspace);
  }
  if (auto pointer = launch::read_active_workspace()) return std::filesystem::path(pointer->root);
  return std::unexpected(std::string("no workspace \u2014 open one in Orvanel, or pass --workspace <dir>"));
}

}  // namespace orvanel::cli
