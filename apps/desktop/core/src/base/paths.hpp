#pragma once
// Where the per-user files live.
//
// The per-user folder is "LOCALAPPDATA" when set, else "XDG_DATA_HOME", else
// "HOME"/.local/share, joined with "com.orvanel.app". The configuration folder
// of other applications (AI hosts) is "XDG_CONFIG_HOME", else "HOME"/.config.
// An empty variable counts as unset. Nothing here falls back to the working folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace orvanel::base {

inline constexpr const char* kAppIdentifier = "com.orvanel.app";

// The per-user folder, without touching the disk; nullopt when no variable locates it.
std::optional<std::filesystem::path> user_data_dir();

// The per-user folder, created (mode 0700) when missing.
std::expected<std::filesystem::path, std::string> ensure_user_data_dir();

// A file in the per-user folder (not created); nullopt when the folder cannot be found.
std::optional<std::filesystem::path> user_file(std::string_view name);

// The folder other applications keep their configuration in.
std::optional<std::filesystem::path> user_config_dir();

}  // namespace orvanel::base
