#pragma once
// The application context: the fixed configuration the window shell is built
// from. Every value is decided when the executable is built; nothing is read at
// run time and nothing changes while the process runs.
#include <string_view>

namespace orvanel::shell {

// Identity.
inline constexpr std::string_view kProductName = "orvanel";
inline constexpr std::string_view kAppVersion = "1.0.2";
inline constexpr std::string_view kIdentifier = "com.orvanel.app";
// The version of the shell itself, as the interface may ask for it.
inline constexpr std::string_view kShellVersion = "gtk3-webkit2gtk4.1";

// The one window.
struct WindowConfig {
  std::string_view label = "main";
  std::string_view url = "index.html";
  std::string_view title = "Orvanel";
  double width = 1100, height = 720;
  double min_width = 720, min_height = 480;
  bool visible = false;  // created hidden; the start document shows it
  bool resizable = true;
  bool decorations = true;
  bool drag_drop_enabled = false;
  bool zoom_hotkeys_enabled = false;
};
inline constexpr WindowConfig kMainWindow{};

// The scheme and host under which the window's web view is served the embedded set.
inline constexpr std::string_view kAppScheme = "orvanel";
inline constexpr std::string_view kAppOrigin = "orvanel://localhost";

// The content-security policy of every page served from the embedded set; serving
// adds a script directive with 'self' and the hashes (shell/assets.hpp).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: blob:; font-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost; "
    "object-src 'none'; frame-src 'none'; base-uri 'self'; form-action 'none'";

// The self-updater's two settings. Both are build settings of the release
// (CMake cache variables ORVANEL_UPDATE_ENDPOINT and ORVANEL_UPDATE_PUBKEY).
struct UpdaterSettings {
  std::string_view endpoint;  // HTTPS, path "/latest/latest.json"
  std::string_view pubkey;    // base64 of a minisign public-key file
};
UpdaterSettings updater_settings();

}  // namespace orvanel::shell
