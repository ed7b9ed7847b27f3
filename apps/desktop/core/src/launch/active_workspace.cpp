/*
 * Keeps two small per-user files: the pointer to the workspace the window has open and the
 * clear-on-exit flag, both located through base::user_file. write_active_workspace fills a
 * workspace::ActivePointer and writes it as JSON. read_active_workspace parses that file and keeps
 * the result only when pointer_usable accepts it at the time unix_now gives. The two files are the
 * only shared state, and exit_handling reads the flag before removing the pointer.
 */
#include "launch/active_workspace.hpp"

#include <chrono>
#include <system_error>
#include <unistd.h>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "codec/codec.hpp"

namespace orvanel::launch {
namespace fs = std::filesystem;

std::optional<fs::path> active_workspace_path() { return base::user_file(kActiveWorkspaceFile); }

std::optional<fs::path> clear_on_exit_path() { return base::user_file(kClearOnExitFile); }

std::optional<std::uint64_t> unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // Without this check, a clock set 5 seconds before 1970 would cast to 2^64 - 5.
  if (secs < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs);
}

void write_active_workspace(std::string_view root, const std::optional<std::string>& environment) {
  auto path = active_workspace_path();
  if (!path) return;
  if (!base::ensure_user_data_dir()) return;

  workspace::ActivePointer pointer;
  pointer.root = std::string(root);
  // An empty root is stored as it is; if fs::absolute fails, the relative root is kept and later
  // readers reject it.
  if (!pointer.root.empty() && fs::path(pointer.root).is_relative()) {
    std::error_code ec;
    auto absolute = fs::absolute(fs::path(pointer.root), ec);
    if (!ec) pointer.root = absolute.string();
  }
  pointer.environment = environment;
  pointer.gui_pid = static_cast<std::uint32_t>(::getpid());
  // A clock before 1970 stores 0 here rather than leaving the field unset.
  pointer.written_at = unix_now().value_or(0);

  (void)base::write_file_atomic(*path, codec::to_json(pointer));
}

bool pointer_usable(const workspace::ActivePointer& pointer, std::optional<std::uint64_t> now) {
  // With no current time the age test is skipped and only the root is checked.
  if (now && !workspace::pointer_recent(pointer, *now)) return false;
  // A relative root would name a different folder in every working folder.
  fs::path root(pointer.root);
  if (root.empty() || root.is_relative()) return false;
  std::error_code ec;
  // With the error_code overload, any error reading the folder counts as not a folder.
  return fs::is_directory(root, ec);
}

std::optional<workspace::ActivePointer> read_active_workspace() {
  auto path = active_workspace_path();
  if (!path) return std::nullopt;
  auto text = base::read_private_file(*path);
  if (!text) return std::nullopt;
  auto pointer = codec::from_json<workspace::ActivePointer>(*text);
  if (!pointer) return std::nullopt;
  // An unusable pointer reads as absent, but the file stays until something removes it.
  if (!pointer_usable(*pointer, unix_now())) return std::nullopt;
  return std::move(*pointer);
}

void remove_active_workspace() {
  auto path = active_workspace_path();
  // Nothing is deleted unless check_private_folder accepts the pointer's parent folder.
  if (!path || !base::check_private_folder(path->parent_path())) return;
  (void)::unlink(path->c_str());  // a file only: never a folder standing in its place
}

bool read_clear_on_exit() {
  auto path = clear_on_exit_path();
  // Each failure reads as true, so by default the pointer is cleared when the application exits.
  if (!path) return true;
  auto text = base::read_private_file(*path);
  if (!text) return true;
  auto value = codec::json_document(*text);
  if (!value || !value->is_boolean()) return true;
  return value->get<bool>();
}

void write_clear_on_exit(bool enabled) {
  auto path = clear_on_exit_path();
  if (!path) return;
  if (!base::ensure_user_data_dir()) return;
  (void)base::write_file(*path, enabled ? "true" : "false");
}

}  // namespace orvanel::launch
