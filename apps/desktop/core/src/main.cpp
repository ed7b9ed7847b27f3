#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
  // A closed output pipe must end a command with its own exit code, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  auto [handled, code] = orvanel::cli::run_cli(args);
  if (handled) return code;
  std::fputs("error: the window application is not available in this build yet; "
             "use a command word (run `orvanel --help` for usage)\n",
             stderr);
  return 2;
}
