#include <csignal>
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
  return orvanel::window::run_window(std::move(args));
}
