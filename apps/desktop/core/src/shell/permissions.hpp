#pragma once
// The interface's permissions: the shell commands the window's local pages may
// call (one allow-list, "plugin:FACILITY|COMMAND") and the addresses the opener
// may open. The core's own commands are not governed by this list.
#include <expected>
#include <string>
#include <string_view>

namespace orvanel::shell {

// Whether `name` is a shell command ("plugin:" prefix) rather than a core command.
bool is_shell_command(std::string_view name);

// Accepts a granted shell command; refuses any other with
// "Command {name} not allowed by ACL".
std::expected<void, std::string> check_shell_command(std::string_view name);

// Accepts an address of the opener's scope (mailto:, tel:, http://, https://);
// refuses any other with "Not allowed to open url {url}".
std::expected<void, std::string> check_open_url(std::string_view url);

}  // namespace orvanel::shell
