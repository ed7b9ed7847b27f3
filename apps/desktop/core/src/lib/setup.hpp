#pragma once
// Start-up shared by the window and orvanel-bridge: the managed states of the
// shell, the set-up hook, the launch-folder rule, the second-start hand-over and
// the exit handling.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"

namespace orvanel::lib {

// The first argument that is not an option (not empty and beginning with "-")
// and names an existing folder, as given; relative names are tested against the
// working folder.
std::optional<std::string> find_launch_folder(std::span<const std::string> args);

// The states the application builder registers before the window opens:
// WorkspaceGuard with no root, LaunchPath holding `launch_folder`.
void register_shell_states(commands::StateRegistry& states, std::optional<std::string> launch_folder);

// The set-up hook: the script and MCP-command trust stores, the
// scripts-may-read-secrets flag and the terms acceptance of the per-user folder
// as managed states; the vault's path recorded and the vault opened early on a
// detached thread.
void app_setup(commands::StateRegistry& states);

// A later start of the application handing over `args` (without the program
// path): the first launch folder among them becomes pending and "open-path" is
// emitted; the main window is asked for the focus in every case.
void on_second_instance(commands::Shell& shell, std::span<const std::string> args);

// The final exit: the active-workspace pointer is removed when clearing on exit is
// on, every child process still running (git, MCP servers) is ended with the
// programs it started, and the clones so ended have removed the folders they
// made (waited for at most ten seconds).
void exit_handling();

}  // namespace orvanel::lib
