#pragma once
// Inside the window: the running window and the shell commands the page may call.
#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "window/window.hpp"

namespace orvanel::window {

// One line "window: ..." on standard error when ORVANEL_WINDOW_TRACE is set.
void trace(const std::string& line);

// Opens a URL with the system's default handler (no shell); the error is GIO's text.
std::expected<void, std::string> open_with_system(const std::string& uri);

class Window {
 public:
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  ~Window();

  static Window& current();

  void emit(const std::string& name, const std::string& payload_json);
  void show();
  void set_title(const std::string& title);
  void set_theme(const std::optional<std::string>& theme);
  void close();
  void destroy();
  void focus();
  void quit(int code);
  void request_restart();
  void listen(const std::string& event, bool on);
  GtkWindow* gtk_window() const;

  // Runs one granted shell command ("plugin:FACILITY|COMMAND").
  void shell_command(const std::string& name, const nlohmann::json& args, Reply reply);

  std::unique_ptr<Impl> impl_;
};

}  // namespace orvanel::window
