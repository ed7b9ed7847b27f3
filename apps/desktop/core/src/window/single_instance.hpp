#pragma once
// One windowed instance per user: a Unix socket in the per-user folder, keyed by
// the application identifier. A later start connects, hands over its arguments
// and working folder as one JSON line and ends. The running instance reads those
// lines as they come, without holding up its main loop.
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace orvanel::window {

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

struct ClaimError {
  std::string message;
  bool instance_running = false;  // an instance answers on the socket: no second one may start
};

class SingleInstance {
 public:
  enum class Role { primary, handed_over };
  // Becomes the primary instance (the socket bound) or hands `start` to the
  // running one. Only a socket that refuses connections is taken over as stale.
  static std::expected<Role, ClaimError> claim(const SecondStart& start);
  // Serves later starts on the GLib main loop of the primary instance.
  static void serve(std::function<void(SecondStart)> on_second_start);
  // Removes the socket (at exit, before a restart).
  static void release();
};

}  // namespace orvanel::window
