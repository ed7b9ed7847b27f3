#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "window/window.hpp"

int main(int argc, char** argv) {
  // A closed output pipe must end a command with its own exit code, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  auto [handled, code] = orvanel::cli::run_cli(args);
  if (handled) return code;

  static orvanel::window::LaunchPath launch;
  orvanel::window::WindowOptions options;
  options.args = args;
  options.launch = &launch;
  options.invoke = [](const std::string& name, const std::string&, orvanel::window::Reply reply) {
    using nlohmann::json;
    if (name == "take_launch_path") {
      auto path = launch.take();
      return reply(true, path ? json(*path).dump() : "null");
    }
    reply(false, json("Command " + name + " not found").dump());
  };
  return orvanel::window::run_window(std::move(options));
}
