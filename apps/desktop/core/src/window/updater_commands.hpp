#pragma once
// The updater's shell commands: check, download, install, download_and_install.
#include <nlohmann/json.hpp>
#include <string>

#include "window/window.hpp"

namespace orvanel::window {

void updater_command(const std::string& command, const nlohmann::json& args, Reply reply);

}  // namespace orvanel::window
