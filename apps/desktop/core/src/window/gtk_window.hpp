#pragma once
// Inside the window: the running GTK window, its application handle and helpers.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "commands/app.hpp"
#include "commands/dispatch.hpp"

namespace orvanel::window {

// One line "window: ..." on standard error when ORVANEL_WINDOW_TRACE is set.
bool tracing();
void trace(const std::string& line);

// Opens a URI with the system's default handler (no shell); the error is GIO's text.
std::expected<void, std::string> open_with_system(const std::string& uri);

// The window's state, owned by run_window and reached from GTK callbacks.
struct WindowState {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::set<std::string> page_listens;  // events the page listens to (the close request)
  commands::Shell shell;
  int exit_code = 0;
  bool restart = false;
  gboolean system_prefers_dark = FALSE;

  // Hands one event to the page; from any thread. Events reach the page in call
  // order, and before the reply of any call answered after them.
  void emit(const std::string& name, const std::string& payload_json);
  void action(std::string_view action);
  void quit(int code);
};

WindowState& current_window();

// The native parts behind the command surface's application handle.
class GtkApp : public commands::AppHandle {
 public:
  std::expected<void, std::string> deliver_event(std::string_view name, std::string_view payload_json) override;
  void show_dialog(commands::DialogRequest request, commands::DialogDone done) override;
  std::expected<void, std::string> show_folder(const std::filesystem::path& folder) override;
  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> write_clipboard(std::string_view text) override;
  void window_action(std::string_view action) override;
};

}  // namespace orvanel::window
