#pragma once
// The windowed application: one GTK window whose WebKitGTK view shows the
// embedded interface. The page reaches the core and the shell through the
// script-message handler "orvanel"; the core's events are evaluated into the page
// in the order they are emitted.
#include <string>
#include <vector>

namespace orvanel::window {

// Runs the windowed application with the whole argument list (the program path
// first): hands the arguments to a running instance and returns 0, or opens the
// window and runs until it closes, then runs the exit handling. Returns the
// process's exit code (2 when no display can be opened).
int run_window(std::vector<std::string> args);

}  // namespace orvanel::window
