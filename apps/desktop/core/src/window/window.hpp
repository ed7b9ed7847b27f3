#pragma once
// The windowed application: one GTK window whose WebKitGTK view shows the
// embedded interface. The page reaches the core and the shell through the
// script-message handler "orvanel"; the core's events are evaluated into the page
// in the order they are emitted.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvanel::window {

// The answer of one call: `ok` with the result's JSON text, or the rejection's JSON
// value (for the core's commands, its error text as a JSON string).
using Reply = std::function<void(bool ok, std::string json)>;

// The core's side of the window: every call whose name is not a shell command
// ("plugin:...") goes here with its arguments as JSON text; the reply may come
// from any thread.
using CoreInvoke = std::function<void(const std::string& name, const std::string& args_json, Reply reply)>;

// Emits one event to every listener of the page, from any thread; events keep
// the order of the calls. `payload_json` is "null" for an event without payload.
using Emit = std::function<void(const std::string& name, const std::string& payload_json)>;

// The pending launch folder, behind a mutex; taken once.
class LaunchPath {
 public:
  void set(std::string path);
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> path_;
};

// The launch-folder rule: the first argument after the program path that does not
// begin with "-" (the empty one included) and names an existing folder, as given.
std::optional<std::string> find_launch_folder(const std::vector<std::string>& args);

struct WindowOptions {
  std::vector<std::string> args;  // the whole argument list, the program path first
  LaunchPath* launch = nullptr;   // filled from the arguments and by later starts
  CoreInvoke invoke;              // the command dispatcher
  // Called once the window exists, with the emitter for the core's events.
  std::function<void(Emit)> on_ready;
};

// Runs the windowed application: hands the arguments to a running instance and
// returns 0, or opens the window and runs until it closes. Returns the process's
// exit code. The exit handling of the active-workspace pointer runs before it returns.
int run_window(WindowOptions options);

}  // namespace orvanel::window
