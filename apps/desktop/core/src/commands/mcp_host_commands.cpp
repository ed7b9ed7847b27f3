// Registering the workspace's MCP server with AI hosts, and the clear-on-exit flag.
#include "base/expected.hpp"
#include "commands/dispatch.hpp"
#include "launch/active_workspace.hpp"
#include "mcp_hosts/mcp_hosts.hpp"

namespace orvanel::commands {
namespace {

// root and allowWrite may both be absent. allowWrite then counts as false, root goes on as an
// optional, and the clear-on-exit flag is read fresh on every call.
Answer mcp_connect_info(Call& c) {
  auto root = TRY(c.optional_arg<std::string>("root"));
  auto allow_write = TRY(c.optional_arg<bool>("allowWrite"));
  return answer_json(mcp_hosts::connect_info(mcp_hosts::mcp_server_executable(), root, allow_write.value_or(false),
                                             launch::read_clear_on_exit()));
}

// pinned is required, unlike root and allowWrite. A failure from add_to_host answers with its
// message field, and success answers with what it returned.
Answer mcp_add_to_host(Call& c) {
  auto host = TRY(c.arg<std::string>("host"));
  auto pinned = TRY(c.arg<bool>("pinned"));
  auto root = TRY(c.optional_arg<std::string>("root"));
  auto allow_write = TRY(c.optional_arg<bool>("allowWrite"));
  auto added = mcp_hosts::add_to_host(host, pinned, root, allow_write.value_or(false),
                                      mcp_hosts::mcp_server_executable());
  if (!added) return std::unexpected(added.error().message);
  return answer_json(*added);
}

Answer mcp_set_clear_on_exit(Call& c) {
  auto enabled = TRY(c.arg<bool>("enabled"));
  // No result of write_clear_on_exit is checked, so the answer is unit once enabled is read.
  launch::write_clear_on_exit(enabled);
  return answer_json(unit);
}

const Command kCommands[] = {
    {"mcp_connect_info", Mode::Sync, returning<mcp_connect_info>},
    {"mcp_add_to_host", Mode::Sync, returning<mcp_add_to_host>},
    {"mcp_set_clear_on_exit", Mode::Sync, returning<mcp_set_clear_on_exit>},
};

}  // namespace

std::span<const Command> mcp_host_commands() { return kCommands; }

}  // namespace orvanel::commands
