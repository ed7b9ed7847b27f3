#pragma once
// Where the per-user files live.
//
// The per-user folder is "LOCALAPPDATA" when set, else "XDG_DATA_HOME", else
// "HOME"/.local/share, joined with "com.orvanel.app". The configuration folder
// of other applications (AI hosts) is "XDG_CONFIG_HOME", else "HOME"/.config.
// An empty variable counts as unset. Nothing here falls back to the working folder.
//
// The per-user folder and its subfolders are private: every read and write of
// a file there goes through check_private_folder (readers, read_private_file)
// or ensure_private_folder (writers) on the file's folder, so that a folder
// another user made or can write to, or a link of theirs in its place, is
// neither read nor written, also when it was put there while the app ran.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace orvanel::base {

inline constexpr const char* kAppIdentifier = "com.orvanel.app";

// The per-user folder, without touching the disk; nullopt when no variable locates it.
std::optional<std::filesystem::path> user_data_dir();

// The per-user folder, made as ensure_private_folder makes it.
std::expected<std::filesystem::path, std::string> ensure_user_data_dir();

// The folder `name` in the per-user folder; both are made and checked as
// ensure_private_folder does.
std::expected<std::filesystem::path, std::string> ensure_user_subfolder(std::string_view name);

// A file in the per-user folder (not created); nullopt when the folder cannot be found.
std::optional<std::filesystem::path> user_file(std::string_view name);

// Whether `dir` may hold the user's private files: a folder of the effective
// user that no one else may write to (0700 or 0755, say), or a symbolic link
// of the user to one. A missing folder passes (there is nothing to read). The
// error names the folder and says why it is refused.
std::expected<void, std::string> check_private_folder(const std::filesystem::path& dir);

// Makes `dir` when it is missing, with its missing ancestors, each 0700 (the
// ancestors that exist are left as they are), then checks it as
// check_private_folder does. An empty path is the working folder and passes.
// The error names the folder: "create {dir}: {reason}" when it cannot be made,
// else the refusal.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& dir);

// The file at `path` when its folder passes check_private_folder; the error is
// the refusal or read_file's.
std::expected<std::string, std::string> read_private_file(const std::filesystem::path& path);

// The folder other applications keep their configuration in.
std::optional<std::filesystem::path> user_config_dir();

}  // namespace orvanel::base
