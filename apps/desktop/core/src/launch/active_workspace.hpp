#pragma once
// The active-workspace pointer and the clear-on-exit flag.
//
// The windowed application names the workspace it has open in a small per-user
// file, "active-workspace.json", so that processes started outside it (the
// command line, the MCP server an AI host starts) find that workspace when none
// is named. "mcp-clear-on-exit.json" holds the one flag that decides whether the
// pointer is deleted when the application exits.
//
// Both files live in the per-user folder (base/paths.hpp). Nothing here reports a
// failure: without a folder the writers do nothing, the pointer reads as absent
// and the flag reads as true; a missing or unusable file reads the same way.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/user_files.hpp"

namespace orvanel::launch {

inline constexpr const char* kActiveWorkspaceFile = "active-workspace.json";
inline constexpr const char* kClearOnExitFile = "mcp-clear-on-exit.json";

std::optional<std::filesystem::path> active_workspace_path();
std::optional<std::filesystem::path> clear_on_exit_path();

// Whole seconds since 1970-01-01 00:00 UTC; nullopt when the clock is set before that.
std::optional<std::uint64_t> unix_now();

// Replaces the pointer (compact JSON, through a temporary sibling and a rename) with
// `root`, `environment`, this process's id and the current time. A relative `root`
// is made absolute against the working folder first, so that readers started in
// other folders find the same workspace. Failures leave the old pointer in place.
void write_active_workspace(std::string_view root, const std::optional<std::string>& environment);

// Whether a pointer read from the file may be used at `now` (nullopt: the clock is
// before 1970 and the age is not judged): at most a week old (workspace::pointer_recent;
// a time in the future counts as age 0), and `root` an absolute path naming an existing
// folder. The writer's process id plays no part.
bool pointer_usable(const workspace::ActivePointer& pointer, std::optional<std::uint64_t> now);

// The usable pointer, or none (no file, not a pointer, stale, or its root gone).
// A stale pointer is left where it is.
std::optional<workspace::ActivePointer> read_active_workspace();

// Deletes the pointer file; every failure, a missing file included, is ignored.
void remove_active_workspace();

// The clear-on-exit flag: the file's single JSON boolean (white space around it
// allowed); true when there is no folder, no file or anything else in it.
bool read_clear_on_exit();

// Writes "true" or "false" in place; failures are ignored.
void write_clear_on_exit(bool enabled);

}  // namespace orvanel::launch
