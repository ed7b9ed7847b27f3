#pragma once
// The shell commands the interface may call ("plugin:FACILITY|COMMAND"), for the
// window and orvanel-bridge alike: refused unless the interface's permissions
// grant them, then carried out through the application handle (window actions,
// dialogs, clipboard, opener) or answered from the application context.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/dispatch.hpp"

namespace orvanel::lib {

// A command the window carries out itself (the updater, event subscriptions);
// answers true when it took the call.
using ShellHook = std::function<bool(const std::string& command, const nlohmann::json& args,
                                     commands::Responder& responder)>;

// Takes the invocation when its name is a shell command and answers it (at once,
// or later for a dialog); returns false for every other name.
bool invoke_shell_command(commands::Shell& shell, commands::Invocation& invocation, const ShellHook& hook = {});

}  // namespace orvanel::lib
