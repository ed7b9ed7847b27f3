#include <csignal>
#include <string>
#include <vector>

#include "window/window.hpp"

// The window application. `orvanel` hands every start that is not a command word
// over to this program with the same arguments.
int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return orvanel::window::run_window(std::vector<std::string>(argv, argv + argc));
}
