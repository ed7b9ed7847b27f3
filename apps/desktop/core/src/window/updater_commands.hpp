#pragma once
// The updater's shell commands in the window: check, download, install and
// download_and_install, answered off the main thread.
#include <nlohmann/json.hpp>
#include <string>

#include "commands/dispatch.hpp"

namespace orvanel::window {

// Takes "updater|..." commands; false for every other.
bool updater_command(const std::string& command, const nlohmann::json& args, commands::Responder& responder);

}  // namespace orvanel::window
