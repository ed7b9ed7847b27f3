/*
 * Builds the error texts that read_arg and read_optional_arg return for a bad or absent command
 * argument.
 */
#include "workspace/command_args.hpp"

namespace orvanel::workspace {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view message) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += message;
  return out;
}

// For example, command "save_request" and key "request" give "invalid args `request` for command
// `save_request`: command save_request missing required key request".
std::string missing_arg_text(std::string_view command, std::string_view key) {
  std::string message = "command ";
  message += command;
  message += " missing required key ";
  message += key;
  return invalid_args_text(command, key, message);
}

}  // namespace orvanel::workspace
