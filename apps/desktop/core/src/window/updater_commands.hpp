#pragma once
// The updater's shell commands in the window: the build's endpoint and key, and
// the verified package installed over the running executable.
#include <nlohmann/json.hpp>
#include <string>

#include "commands/dispatch.hpp"

namespace orvanel::window {

// Takes "updater|..." commands; false for every other.
bool updater_command(const std::string& command, const nlohmann::json& args, commands::Responder& responder);

}  // namespace orvanel::window
