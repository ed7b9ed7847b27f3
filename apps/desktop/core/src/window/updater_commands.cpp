#include "window/updater_commands.hpp"

namespace orvanel::window {

void updater_command(const std::string& command, const nlohmann::json&, Reply reply) {
  reply(false, nlohmann::json("the updater cannot " + command + " in this build").dump());
}

}  // namespace orvanel::window
