#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/output.hpp"

// The command line answers every command word itself. Anything else starts the
// window application, which lives in "orvanel-window" beside this executable:
// GTK and WebKit are loaded only by a start that opens a window, so `run`, `ls`
// and `mcp` start as fast as they did before the window existed.
int main(int argc, char** argv) {
  // A closed output pipe must end a command with its own exit code, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  auto [handled, code] = orvanel::cli::run_cli(args);
  if (handled) return code;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = argc > 0 ? argv[0] : "orvanel";
  const std::string window = (self.parent_path() / "orvanel-window").string();
  execv(window.c_str(), argv);
  return orvanel::cli::fail("cannot start the window application " + window + ": " + std::strerror(errno));
}
