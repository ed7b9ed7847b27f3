#pragma once
// The application handle: what a command reaches of the window shell. It emits
// events to every listener of the interface, shows native dialogs, hands paths
// and addresses to the system opener, writes the clipboard and asks for window
// actions. The window implements it with the native facilities; the loopback
// bridge with scripted stand-ins (lib/stand_ins.hpp).
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::commands {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct DialogRequest {
  enum class Kind { Folder, File, Files, Save };
  Kind kind = Kind::File;
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
  std::optional<std::string> default_name;
};

std::string_view dialog_kind_name(DialogRequest::Kind kind);  // "folder", "file", "files", "save"

// The chosen paths (one for every kind but Files), or none when the user cancelled.
using DialogChoice = std::optional<std::vector<std::string>>;
using DialogDone = std::move_only_function<void(std::expected<DialogChoice, std::string>)>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers one event to every listener; `name` has passed the name check of
  // emit() and `payload_json` is compact JSON ("null" for no payload).
  virtual std::expected<void, std::string> deliver_event(std::string_view name, std::string_view payload_json) = 0;

  // Shows the dialog on the main thread and calls `done` with the answer there
  // ("channel closed" when the shell drops the request). Returns at once.
  virtual void show_dialog(DialogRequest request, DialogDone done) = 0;

  // Shows a folder in the system file manager, without waiting for it.
  virtual std::expected<void, std::string> show_folder(const std::filesystem::path& folder) = 0;
  // Opens an address with the system's handler.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  virtual std::expected<void, std::string> write_clipboard(std::string_view text) = 0;
  // A window action: "show", "set_title Orvanel", "set_focus", "destroy", "restart", ...
  virtual void window_action(std::string_view action) = 0;
};

}  // namespace orvanel::commands
